#pragma once

// Temporary files of one test: TMPDIR (where session locks go) points at a
// folder of the test's own while this lives, and gets its former value back.

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

class ScopedTempFolder
{
public:
    ScopedTempFolder() : m_saved(qgetenv("TMPDIR")), m_had(qEnvironmentVariableIsSet("TMPDIR"))
    {
        if (m_dir.isValid())
            qputenv("TMPDIR", m_dir.path().toUtf8());
    }
    ~ScopedTempFolder()
    {
        if (m_had)
            qputenv("TMPDIR", m_saved);
        else
            qunsetenv("TMPDIR");
    }
    ScopedTempFolder(const ScopedTempFolder &) = delete;
    ScopedTempFolder &operator=(const ScopedTempFolder &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
    bool m_had;
};
