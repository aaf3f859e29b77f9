// libFuzzer driver for one entry of fuzzentries, chosen at build time.
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzzentries.h"

namespace {

// The parsers log every load; at fuzzing speed that is only noise.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const QString problem = fuzzentries::ZELT_FUZZ_ENTRY(bytes);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "fuzz check failed: %s\n", qUtf8Printable(problem));
        std::abort();
    }
    return 0;
}
