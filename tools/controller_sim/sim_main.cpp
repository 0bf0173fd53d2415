#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::fputs("orvela3_sim: not ready\n", stderr);
    return 1;
}
