// Reads one key of an installed-style desktop entry in the source tree, and
// keeps the application object's identity across a test that changes it.
#pragma once

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QString>

namespace QELTQuorvel::test {

// The value of `key` in resources/linux/<id>.desktop; empty when missing.
inline QString desktopEntryValue(const QString& id, const QString& key) {
    QFile file(QStringLiteral(QUORVEL_SOURCE_DIR "/resources/linux/") + id + QStringLiteral(".desktop"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    const QString prefix = key + QLatin1Char('=');
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(prefix)) return line.mid(prefix.size());
    }
    return {};
}

// Restores the names, desktop entry and icon the test program had.
class ApplicationIdentityGuard {
public:
    ApplicationIdentityGuard()
        : m_name(QGuiApplication::applicationName()), m_version(QGuiApplication::applicationVersion()),
          m_organisation(QGuiApplication::organizationName()), m_domain(QGuiApplication::organizationDomain()),
          m_desktop(QGuiApplication::desktopFileName()), m_icon(QGuiApplication::windowIcon()) {}
    ~ApplicationIdentityGuard() {
        QGuiApplication::setApplicationName(m_name);
        QGuiApplication::setApplicationVersion(m_version);
        QGuiApplication::setOrganizationName(m_organisation);
        QGuiApplication::setOrganizationDomain(m_domain);
        QGuiApplication::setDesktopFileName(m_desktop);
        QGuiApplication::setWindowIcon(m_icon);
    }
    ApplicationIdentityGuard(const ApplicationIdentityGuard&) = delete;
    ApplicationIdentityGuard& operator=(const ApplicationIdentityGuard&) = delete;

private:
    QString m_name, m_version, m_organisation, m_domain, m_desktop;
    QIcon m_icon;
};

}  // namespace QELTQuorvel::test
