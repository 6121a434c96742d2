// A private working folder for the life of a test: made and entered on
// construction; on destruction the test's earlier working folder is entered
// again before this one is removed. A test that entered a temporary folder
// and let it be removed would leave every later test of the same program
// working in a folder that no longer exists.
//
// Caller's thread; the working folder is the process's, so no two threads
// may hold one at a time.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace QELTQuorvel::test {

class WorkingFolder {
public:
    WorkingFolder() : m_previous(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    ~WorkingFolder() { QDir::setCurrent(m_previous); }

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    QString m_previous;  // first: entered again before m_dir goes
    QTemporaryDir m_dir;
};

}  // namespace QELTQuorvel::test
