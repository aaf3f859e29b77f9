// loadersim: plays the printer's flash loader at one end of a pseudo-terminal.
//
// It creates a pty pair, prints "PTY <slave path>" as the first line on
// stdout, and answers the host's frames on the master side. The host opens
// the slave path as its serial port.
//
// Framing is the printer's side of the link: incoming frames carry a 0x00
// inserted by the host after each in-payload FF 00 pair, which is dropped
// here; outgoing frames get a 0xFF inserted after every FF 00 pair of line
// bytes (inserted bytes included).
//
// Loader model: status byte = unlock (bits 0-1) | ok (bit 2) | fatal
// (bit 3) | counter (bits 4-7). The counter rises once per executed
// command; polls and a frame equal to the last executed one are answered
// without executing (--execute-repeats: repeats are executed like any
// frame). Flash is sectors 4, 5, ... of configurable sizes, holding 0x5A
// ("old firmware") until erased; a write appends at the fill position of the
// selected sector and may only program erased (0xFF) bytes.
//
// Chosen damage: --damage-frame N[:KIND[:AT]] damages the N-th frame the
// host sends (polls and resends included, counting from 1) on its way in:
// KIND flip (bit 0, the default), lost or dup, at the line byte AT counted
// from the frame's length byte (0), or at its checksum byte when AT is left
// out. --lose-reply N drops the reply to the N-th frame the loader takes.
// Both may be given more than once.
//
// Dump (--dump PATH): the flash as it is, from the start of sector 4 to the
// end of the highest sector ever erased or written: every sector whole, at
// its address, erased and old bytes included. Written after a lock and on
// exit.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

volatile sig_atomic_t terminated = 0;

void onTerm(int)
{
    terminated = 1;
}

struct Options
{
    std::vector<size_t> sectorSizes {4096};
    int sectorCount = 64;
    std::string dumpPath;
    bool log = false;
    unsigned seed = 1;
    double dropIn = 0, dropOut = 0; // per byte
    double flipIn = 0, flipOut = 0; // per byte
    double dupIn = 0, dupOut = 0; // per byte
    double damageIn = 0, damageOut = 0; // per frame: one byte lost, flipped or duplicated
    double badChecksum = 0; // per outgoing frame
    double noise = 0; // random bytes before an outgoing frame
    bool silent = false;
    bool executeRepeats = false;
    int fatalCommand = -1, fatalAt = 1; // fatal on the n-th execution of a command
    int refuseCommand = -1, refuseAt = 1; // ok clear on the n-th execution of a command
    int rebootReply = -1;
    int frameTimeoutMs = 0; // drop a partial frame after this silence
    struct FrameDamage
    {
        long frame;
        char kind; // 'f'lip, 'l'ost, 'd'up
        long at; // from the length byte; -1: the checksum byte
    };
    std::vector<FrameDamage> frameDamage;
    std::vector<long> lostReplies;
};

std::string hex(const Bytes &b)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i)
            s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

long nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Parses "CMD" or "CMD:N" with CMD in any base strtol understands.
bool parseCommandAt(const char *text, int &command, int &at)
{
    char *end = nullptr;
    command = int(strtol(text, &end, 0));
    at = 1;
    if (*end == ':')
        at = int(strtol(end + 1, &end, 0));
    return *end == '\0' && command >= 0 && command <= 255 && at >= 1;
}

class Loader
{
public:
    explicit Loader(const Options &o)
        : opt(o)
    {
    }

    // Returns false when the frame gets no answer at all.
    bool handle(const Bytes &payload, uint8_t &reply);
    void dump() const;

private:
    size_t sectorSize(int sector) const
    {
        const size_t i = size_t(sector - 4);
        return i < opt.sectorSizes.size() ? opt.sectorSizes[i] : opt.sectorSizes.back();
    }
    bool sectorExists(int s) const { return s >= 4 && s < 4 + opt.sectorCount; }
    Bytes &sector(int s)
    {
        auto it = flash.find(s);
        if (it == flash.end())
            it = flash.emplace(s, Bytes(sectorSize(s), oldByte)).first;
        return it->second;
    }
    uint8_t status() const
    {
        return uint8_t((counter & 15) << 4 | (fatal ? 8 : 0) | (ok ? 4 : 0) | (unlock & 3));
    }
    void execute(const Bytes &p);
    void trace(const char *what) const
    {
        if (opt.log)
            fprintf(stderr, "%s\n", what);
    }

    static constexpr uint8_t oldByte = 0x5A;
    const Options &opt;
    int counter = 0;
    int unlock = 0;
    bool ok = false;
    bool fatal = false;
    int selected = -1;
    size_t fill = 0;
    Bytes lastExecuted;
    bool haveLast = false;
    std::map<int, Bytes> flash;
    std::map<int, int> executions;
};

bool Loader::handle(const Bytes &payload, uint8_t &reply)
{
    if (opt.log)
        fprintf(stderr, "RX %s\n", hex(payload).c_str());
    if (opt.silent)
        return false;
    if (payload.empty() || (payload.size() == 1 && payload[0] == 0x00)) {
        trace("poll");
    } else if (haveLast && payload == lastExecuted && !opt.executeRepeats) {
        trace("repeat");
    } else {
        execute(payload);
        lastExecuted = payload;
        haveLast = true;
    }
    reply = status();
    if (!payload.empty() && payload[0] == 0x07 && opt.rebootReply >= 0)
        reply = uint8_t(opt.rebootReply);
    return true;
}

void Loader::execute(const Bytes &p)
{
    static const std::string rebootText = "\r\nM998\r\nreboot();\r\n";
    const int command = p.empty() ? -1 : p[0];
    const int n = ++executions[command];

    if (command == 0x07 && p.size() == 1 + rebootText.size()
        && std::equal(rebootText.begin(), rebootText.end(), p.begin() + 1)) {
        counter = 0;
        unlock = 0;
        ok = false;
        fatal = false;
        selected = -1;
        fill = 0;
        trace("reboot");
        return;
    }

    counter = (counter + 1) & 15;
    if (opt.fatalCommand >= 0 && command == opt.fatalCommand && n == opt.fatalAt) {
        fatal = true;
        trace("fatal (forced)");
        return;
    }
    if (fatal)
        return;
    if (opt.refuseCommand >= 0 && command == opt.refuseCommand && n == opt.refuseAt) {
        ok = false;
        trace("refused (forced)");
        return;
    }

    ok = false;
    switch (command) {
    case 0x01:
        if (p.size() == 2 && (p[1] == 0x00 || p[1] == 0x01)) {
            unlock = p[1];
            ok = true;
            if (p[1] == 0x00)
                dump();
        }
        break;
    case 0x02:
        if (p.size() == 2 && sectorExists(p[1]) && unlock == 1) {
            selected = p[1];
            fill = 0;
            ok = true;
        }
        break;
    case 0x03:
        if (p.size() == 1 && selected >= 0 && unlock == 1) {
            Bytes &s = sector(selected);
            std::fill(s.begin(), s.end(), 0xFF);
            ok = true;
        }
        break;
    case 0x04: {
        const size_t len = p.size() - 1;
        if (len < 1 || len > 128 || selected < 0 || unlock != 1)
            break;
        Bytes &s = sector(selected);
        if (fill + len > s.size()) {
            trace("sector full");
            break;
        }
        for (size_t i = 0; i < len; ++i) {
            if (s[fill + i] != 0xFF) {
                // Programming over programmed bytes: the loader gives up.
                fatal = true;
                trace("write over programmed bytes");
                return;
            }
        }
        std::copy(p.begin() + 1, p.end(), s.begin() + long(fill));
        fill += len;
        ok = true;
        break;
    }
    default:
        break;
    }
}

void Loader::dump() const
{
    if (opt.dumpPath.empty())
        return;
    const std::string tmp = opt.dumpPath + ".part";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f)
        return;
    const int last = flash.empty() ? 3 : flash.rbegin()->first;
    for (int s = 4; s <= last; ++s) {
        auto fl = flash.find(s);
        const Bytes bytes = fl != flash.end() ? fl->second : Bytes(sectorSize(s), oldByte);
        fwrite(bytes.data(), 1, bytes.size(), f);
    }
    fclose(f);
    rename(tmp.c_str(), opt.dumpPath.c_str());
}

// Printer's side of the framing when receiving: drops the 0x00 the host
// inserts after an in-payload FF 00 pair; FF 00 followed by anything else
// inside a frame starts a new frame.
class PeerDecoder
{
public:
    template<typename Emit> void feed(uint8_t b, Emit emit)
    {
        ++sinceStart;
        switch (state) {
        case Hunt:
            if (b == 0xFF)
                state = SeenFF;
            break;
        case SeenFF:
            state = b == 0x00 ? SeenPair : (b == 0xFF ? SeenFF : Hunt);
            break;
        case SeenPair:
            start(b);
            break;
        case Payload:
            payload.push_back(b);
            sum = uint8_t(sum + b);
            if (payload.size() >= 2 && payload[payload.size() - 2] == 0xFF && b == 0x00)
                state = Escape;
            else if (payload.size() == expected)
                state = Checksum;
            break;
        case Escape:
            if (b != 0x00) {
                // Not an escape: the pair was a start pair, b the length.
                ++broken;
                start(b);
            } else {
                state = payload.size() == expected ? Checksum : Payload;
            }
            break;
        case Checksum:
            if (b == uint8_t(~sum))
                emit(payload);
            else
                ++broken;
            state = b == 0xFF ? SeenFF : Hunt;
            break;
        }
    }
    bool inFrame() const { return state == Payload || state == Escape || state == Checksum; }
    // Where the next byte falls on a clean line: the number of the frame
    // it belongs to (0 before the first) and its index from the length
    // byte, -1 for the checksum byte, -2 outside a frame.
    long nextFrame() const { return state == SeenPair ? starts + 1 : starts; }
    long nextIndex() const
    {
        if (state == SeenPair)
            return 0;
        if (state == Checksum)
            return -1;
        return inFrame() ? sinceStart + 1 : -2;
    }
    void abandon()
    {
        ++broken;
        state = Hunt;
    }
    long broken = 0;

private:
    void start(uint8_t length)
    {
        ++starts;
        sinceStart = 0;
        payload.clear();
        sum = 0;
        expected = length;
        state = length == 0 ? Checksum : Payload;
    }
    enum State { Hunt, SeenFF, SeenPair, Payload, Escape, Checksum } state = Hunt;
    Bytes payload;
    size_t expected = 0;
    uint8_t sum = 0;
    long starts = 0;
    long sinceStart = 0;
};

Bytes peerEncode(const Bytes &payload, bool badChecksum)
{
    Bytes body;
    body.push_back(uint8_t(payload.size()));
    uint8_t sum = 0;
    for (uint8_t b : payload) {
        body.push_back(b);
        sum = uint8_t(sum + b);
    }
    body.push_back(uint8_t(~sum ^ (badChecksum ? 0x01 : 0x00)));

    Bytes out {0xFF, 0x00};
    for (uint8_t b : body) {
        out.push_back(b);
        // Pairs among the line bytes after the start pair, inserted ones too.
        while (out.size() >= 4 && out.back() == 0x00 && out[out.size() - 2] == 0xFF)
            out.push_back(0xFF);
    }
    return out;
}

class Line
{
public:
    Line(const Options &o)
        : opt(o)
        , rng(o.seed)
    {
    }

    bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < p; }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    // Per-byte faults, then at most one frame-level fault.
    Bytes damage(const Bytes &in, double drop, double flip, double dup, double frame,
                 const char *dir)
    {
        Bytes out;
        out.reserve(in.size() + 4);
        for (uint8_t b : in) {
            if (chance(drop))
                continue;
            if (chance(flip))
                b ^= uint8_t(1 << pick(8));
            out.push_back(b);
            if (chance(dup))
                out.push_back(b);
        }
        if (!out.empty() && chance(frame)) {
            const size_t at = size_t(pick(int(out.size())));
            const int kind = pick(3);
            if (opt.log)
                fprintf(stderr, "damage %s %s at %zu of %zu\n", dir,
                        kind == 0       ? "lost"
                            : kind == 1 ? "flipped"
                                        : "duplicated",
                        at, out.size());
            if (kind == 0)
                out.erase(out.begin() + long(at));
            else if (kind == 1)
                out[at] ^= uint8_t(1 << pick(8));
            else
                out.insert(out.begin() + long(at), out[at]);
        }
        return out;
    }

    Bytes noise()
    {
        Bytes n(size_t(1 + pick(8)));
        for (uint8_t &b : n)
            b = uint8_t(pick(256));
        return n;
    }

private:
    const Options &opt;
    std::mt19937 rng;
};

bool writeAll(int fd, const Bytes &b)
{
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = write(fd, b.data() + done, b.size() - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                pollfd p {fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return false;
        }
        done += size_t(n);
    }
    return true;
}

void usage()
{
    fprintf(
        stderr,
        "usage: loadersim [--sector-size N[,N...]] [--sectors COUNT] [--dump PATH]\n"
        "                 [--seed N] [--log] [--silent] [--execute-repeats] [--reboot-reply BYTE]\n"
        "                 [--fatal-on CMD[:N]] [--fatal-on-write N] [--refuse-on CMD[:N]]\n"
        "                 [--drop-in P] [--drop-out P] [--flip-in P] [--flip-out P]\n"
        "                 [--dup-in P] [--dup-out P] [--damage-in P] [--damage-out P]\n"
        "                 [--bad-checksum P] [--noise P] [--frame-timeout MS]\n"
        "                 [--damage-frame N[:flip|lost|dup[:AT]]] [--lose-reply N]\n");
}

bool parseArgs(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        auto real = [&](double &v) {
            const char *t = next();
            if (!t)
                return false;
            v = atof(t);
            return v >= 0 && v <= 1;
        };
        if (a == "--log") {
            o.log = true;
        } else if (a == "--execute-repeats") {
            o.executeRepeats = true;
        } else if (a == "--silent") {
            o.silent = true;
        } else if (a == "--sector-size") {
            const char *t = next();
            if (!t)
                return false;
            o.sectorSizes.clear();
            std::string s = t;
            size_t pos = 0;
            while (pos <= s.size()) {
                const size_t comma = s.find(',', pos);
                const long v = atol(s.substr(pos, comma - pos).c_str());
                if (v <= 0)
                    return false;
                o.sectorSizes.push_back(size_t(v));
                if (comma == std::string::npos)
                    break;
                pos = comma + 1;
            }
        } else if (a == "--sectors") {
            const char *t = next();
            if (!t || (o.sectorCount = atoi(t)) <= 0 || o.sectorCount > 252)
                return false;
        } else if (a == "--dump") {
            const char *t = next();
            if (!t)
                return false;
            o.dumpPath = t;
        } else if (a == "--seed") {
            const char *t = next();
            if (!t)
                return false;
            o.seed = unsigned(strtoul(t, nullptr, 0));
        } else if (a == "--reboot-reply") {
            const char *t = next();
            if (!t)
                return false;
            o.rebootReply = int(strtol(t, nullptr, 0)) & 0xFF;
        } else if (a == "--fatal-on") {
            const char *t = next();
            if (!t || !parseCommandAt(t, o.fatalCommand, o.fatalAt))
                return false;
        } else if (a == "--fatal-on-write") {
            const char *t = next();
            if (!t || (o.fatalAt = atoi(t)) < 1)
                return false;
            o.fatalCommand = 0x04;
        } else if (a == "--refuse-on") {
            const char *t = next();
            if (!t || !parseCommandAt(t, o.refuseCommand, o.refuseAt))
                return false;
        } else if (a == "--frame-timeout") {
            const char *t = next();
            if (!t || (o.frameTimeoutMs = atoi(t)) < 0)
                return false;
        } else if (a == "--damage-frame") {
            const char *t = next();
            if (!t)
                return false;
            char *end = nullptr;
            Options::FrameDamage d {strtol(t, &end, 0), 'f', -1};
            if (*end == ':') {
                const std::string rest = end + 1;
                const std::string kind = rest.substr(0, rest.find(':'));
                if (kind != "flip" && kind != "lost" && kind != "dup")
                    return false;
                d.kind = kind[0];
                end += 1 + kind.size();
                if (*end == ':')
                    d.at = strtol(end + 1, &end, 0);
            }
            if (*end != '\0' || d.frame < 1 || d.at < -1)
                return false;
            o.frameDamage.push_back(d);
        } else if (a == "--lose-reply") {
            const char *t = next();
            if (!t || atol(t) < 1)
                return false;
            o.lostReplies.push_back(atol(t));
        } else if (a == "--drop-in") {
            if (!real(o.dropIn))
                return false;
        } else if (a == "--drop-out") {
            if (!real(o.dropOut))
                return false;
        } else if (a == "--flip-in") {
            if (!real(o.flipIn))
                return false;
        } else if (a == "--flip-out") {
            if (!real(o.flipOut))
                return false;
        } else if (a == "--dup-in") {
            if (!real(o.dupIn))
                return false;
        } else if (a == "--dup-out") {
            if (!real(o.dupOut))
                return false;
        } else if (a == "--damage-in") {
            if (!real(o.damageIn))
                return false;
        } else if (a == "--damage-out") {
            if (!real(o.damageOut))
                return false;
        } else if (a == "--bad-checksum") {
            if (!real(o.badChecksum))
                return false;
        } else if (a == "--noise") {
            if (!real(o.noise))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    if (!parseArgs(argc, argv, opt)) {
        usage();
        return 2;
    }

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("loadersim: pty");
        return 1;
    }
    const char *slavePath = ptsname(master);
    // Hold the slave open until the host has spoken, so that the master
    // does not see a hang-up before the host opens its end.
    int slave = open(slavePath, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        perror("loadersim: slave");
        return 1;
    }
    termios tio;
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onTerm;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    printf("PTY %s\n", slavePath);
    fflush(stdout);

    Loader loader(opt);
    PeerDecoder decoder;
    PeerDecoder cleanLine; // where the host's frames lie before any damage
    long framesTaken = 0;
    Line line(opt);
    long lastByteAt = nowMs();
    uint8_t buf[4096];

    while (!terminated) {
        pollfd p {master, POLLIN, 0};
        const int timeout = opt.frameTimeoutMs > 0 ? std::max(1, opt.frameTimeoutMs / 4) : 200;
        const int r = poll(&p, 1, timeout);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (r == 0) {
            if (opt.frameTimeoutMs > 0 && decoder.inFrame()
                && nowMs() - lastByteAt >= opt.frameTimeoutMs) {
                if (opt.log)
                    fprintf(stderr, "partial frame dropped\n");
                decoder.abandon();
            }
            continue;
        }
        if (p.revents & POLLIN) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                break; // the host hung up
            }
            if (slave >= 0) {
                close(slave);
                slave = -1;
            }
            const long now = nowMs();
            if (opt.frameTimeoutMs > 0 && decoder.inFrame()
                && now - lastByteAt >= opt.frameTimeoutMs) {
                if (opt.log)
                    fprintf(stderr, "partial frame dropped\n");
                decoder.abandon();
            }
            lastByteAt = now;
            Bytes chosen;
            for (ssize_t i = 0; i < n; ++i) {
                uint8_t b = buf[i];
                const long frame = cleanLine.nextFrame();
                const long at = cleanLine.nextIndex();
                cleanLine.feed(b, [](const Bytes &) {});
                char kind = 0;
                for (const Options::FrameDamage &d : opt.frameDamage)
                    if (d.frame == frame && d.at == at && at >= -1)
                        kind = d.kind;
                if (kind && opt.log)
                    fprintf(stderr, "damage frame %ld: %s at %ld\n", frame,
                            kind == 'f'       ? "flipped"
                                : kind == 'l' ? "lost"
                                              : "duplicated",
                            at);
                if (kind == 'l')
                    continue;
                if (kind == 'f')
                    b ^= 0x01;
                chosen.push_back(b);
                if (kind == 'd')
                    chosen.push_back(b);
            }
            const Bytes in
                = line.damage(chosen, opt.dropIn, opt.flipIn, opt.dupIn, opt.damageIn, "in");
            std::vector<Bytes> frames;
            for (uint8_t b : in)
                decoder.feed(b, [&](const Bytes &f) { frames.push_back(f); });
            bool failed = false;
            for (const Bytes &f : frames) {
                uint8_t status = 0;
                if (!loader.handle(f, status))
                    continue;
                ++framesTaken;
                if (std::find(opt.lostReplies.begin(), opt.lostReplies.end(), framesTaken)
                    != opt.lostReplies.end()) {
                    if (opt.log)
                        fprintf(stderr, "reply %02X lost\n", status);
                    continue;
                }
                Bytes out;
                if (line.chance(opt.noise)) {
                    out = line.noise();
                }
                const Bytes frame
                    = line.damage(peerEncode({status}, line.chance(opt.badChecksum)), opt.dropOut,
                                  opt.flipOut, opt.dupOut, opt.damageOut, "out");
                out.insert(out.end(), frame.begin(), frame.end());
                if (opt.log)
                    fprintf(stderr, "TX %02X\n", status);
                if (!writeAll(master, out)) {
                    failed = true;
                    break;
                }
            }
            if (failed)
                break;
        } else if (p.revents & (POLLHUP | POLLERR)) {
            break;
        }
    }

    loader.dump();
    if (opt.log)
        fprintf(stderr, "exit (broken frames %ld)\n", decoder.broken);
    if (slave >= 0)
        close(slave);
    close(master);
    return 0;
}
