#pragma once

// The fonts a layout test is drawn with. Its CTest runs name a set in
// ORVELA_TEST_FONTS ("arial" and "nimbus": the style's own font through one
// of its metric twins, Liberation Sans or Nimbus Sans, whose heights differ;
// "dejavu": the fallback of a bare machine); the sandbox then gives
// fontconfig only that set's folders (test_sandbox.cpp). Run by hand without
// it, the test takes the machine's fonts.

#include <QFont>
#include <QFontInfo>
#include <QString>

namespace font_set {

inline QString wanted() { return qEnvironmentVariable("ORVELA_TEST_FONTS"); }

// The family that "Arial" is drawn in, without the foundry that Qt adds
// when two foundries name a family alike ("Nimbus Sans [UKWN]").
inline QString arial_family()
{
    QString family = QFontInfo(QFont(QStringLiteral("Arial"))).family();
    if (const qsizetype at = family.indexOf(QStringLiteral(" [")); at > 0 && family.endsWith(QLatin1Char(']')))
        family.truncate(at);
    return family;
}

// Empty when the chosen set is what Qt draws with, else why not.
inline QString missing()
{
    const QString set = wanted();
    const QString arial = arial_family();
    const auto drawn_in = [&](const QString &family, const char *package) {
        if (arial == family)
            return QString();
        return QStringLiteral("%1 is not installed (%2): Arial is drawn in %3").arg(family, QLatin1String(package), arial);
    };
    if (set == QLatin1String("arial"))
        return drawn_in(QStringLiteral("Liberation Sans"), "fonts-liberation2");
    if (set == QLatin1String("nimbus"))
        return drawn_in(QStringLiteral("Nimbus Sans"), "fonts-urw-base35");
    if (set == QLatin1String("dejavu"))
        return drawn_in(QStringLiteral("DejaVu Sans"), "fonts-dejavu-core");
    return {};
}

}  // namespace font_set

// In initTestCase: a run whose font set is not on the machine says so.
#define REQUIRE_FONT_SET()                           \
    do {                                             \
        const QString why_not = font_set::missing(); \
        if (!why_not.isEmpty())                      \
            QSKIP(qPrintable(why_not));              \
    } while (false)
