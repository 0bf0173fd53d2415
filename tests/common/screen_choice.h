#pragma once

// The screen a test's windows open on. ORVELA_TEST_SCREEN ("1366x768") gives
// the offscreen platform one screen of that size, through a file named
// before the application object exists (the sandbox's TMPDIR is set by
// then); QT_SCALE_FACTOR beside it scales it as a desktop does. Include it
// in one file of the test only.

#include <QScreen>
#include <QSize>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace screen_choice {

struct Chosen
{
    Chosen()
    {
        const char *wanted = std::getenv("ORVELA_TEST_SCREEN");
        int w = 0, h = 0;
        if (!wanted || std::sscanf(wanted, "%dx%d", &w, &h) != 2)
            return;
        const char *tmp = std::getenv("TMPDIR");
        const std::string path = std::string(tmp ? tmp : "/tmp") + "/screen.json";
        std::FILE *f = std::fopen(path.c_str(), "w");
        if (!f)
            return;
        std::fprintf(f,
                     "{ \"screens\": [ { \"name\": \"Ecran\", \"x\": 0, \"y\": 0, \"width\": %d, \"height\": %d,"
                     " \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1 } ] }\n",
                     w, h);
        std::fclose(f);
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).c_str(), 1);
    }
};
inline const Chosen chosen;

// The area windows get on the chosen screen, as the user's desktop has it:
// the screen's pixels over the scale factor. Empty when none was chosen.
inline QSize expected_room()
{
    int w = 0, h = 0;
    const QByteArray wanted = qgetenv("ORVELA_TEST_SCREEN");
    if (std::sscanf(wanted.constData(), "%dx%d", &w, &h) != 2)
        return {};
    const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR").toDouble() : 1.0;
    return QSize(qRound(w / scale), qRound(h / scale));
}

}  // namespace screen_choice
