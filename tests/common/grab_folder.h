#pragma once

// Where a test leaves the pictures of the windows it draws, for a developer to
// look at: the build's folder for them under CTest (ORVELA_TEST_GRABS), else the
// test's own temporary folder. Never a fixed path that other runs or other
// users share.

#include <QDir>
#include <QString>

inline QString grab_path(const QString &name)
{
    const QString folder = qEnvironmentVariable("ORVELA_TEST_GRABS", QDir::tempPath());
    QDir().mkpath(folder);
    return QDir(folder).filePath(name);
}
