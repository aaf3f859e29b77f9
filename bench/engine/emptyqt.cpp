// The anchor for the wrapper's fixed cost: a Qt program that starts and ends.
#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return 0;
}
