// Diagnostics of the main program: console copy, window summary, quit timer.
#include "tovrin.main.diagnostics.h"

#include "tovrin.device.emf390.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.tinyrsa.h"
#include "tovrin.main.feature.tabs.h"
#include "tovrin.main.window.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <iostream>

namespace QELTQuorvel {

namespace {

QString envPath(const char* name) { return qEnvironmentVariable(name).trimmed(); }

}  // namespace

std::unique_ptr<ConsoleCopyFile> ConsoleCopyFile::fromEnvironment() {
    const QString path = envPath(kConsoleCopyEnv);
    if (path.isEmpty()) return nullptr;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::cerr << "[QuorvelTovrin] " << kConsoleCopyEnv << ": cannot open " << path.toStdString() << ": "
                  << file->errorString().toStdString() << std::endl;
        return nullptr;
    }
    return std::make_unique<ConsoleCopyFile>(std::move(file));
}

ConsoleCopyFile::ConsoleCopyFile(std::unique_ptr<QFile> file) : m_file(std::move(file)) {}
ConsoleCopyFile::~ConsoleCopyFile() = default;

void ConsoleCopyFile::write(const QString& line) {
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    m_file->write(bytes);
    m_file->flush();
}

QJsonObject windowSummary(const TovrinMainWindow& window) {
    QJsonObject out;
    out["title"] = window.windowTitle();
    const QRect frame = window.geometry();
    out["x"] = frame.x();
    out["y"] = frame.y();
    out["width"] = frame.width();
    out["height"] = frame.height();

    QJsonArray tabs;
    if (QTabWidget* tabWidget = window.tabWidget()) {
        for (int i = 0; i < tabWidget->count(); ++i)
            tabs.append(QJsonObject{{"title", tabWidget->tabText(i)}, {"visible", tabWidget->isTabVisible(i)}});
        out["currentTab"] = tabWidget->currentIndex() >= 0 ? tabWidget->tabText(tabWidget->currentIndex()) : QString();
    }
    out["tabs"] = tabs;

    // The feature tabs that registered, in order, each with its settings
    // group, so a check can tell a tab's text from the feature behind it.
    QJsonArray features;
    for (const QString& id : window.registeredFeatureTabs()) {
        const FeatureTabSpec* tab = findFeatureTab(id);
        features.append(QJsonObject{{"id", id},
                                    {"tabText", tab ? QString::fromUtf8(tab->tabText) : QString()},
                                    {"settingsTitle", tab ? QString::fromUtf8(tab->settingsTitle) : QString()},
                                    {"settings", window.featureSettings(id) != nullptr}});
    }
    out["featureTabs"] = features;

    QJsonArray status;
    for (const QLabel* label : window.statusBar()->findChildren<QLabel*>()) status.append(label->text());
    out["statusBar"] = status;

    if (QComboBox* combo = window.investigationCombo()) out["investigationProfile"] = combo->currentText();
    if (QComboBox* combo = window.trovningProfileCombo()) out["trovningProfile"] = combo->currentText();

    QJsonObject devices;
    devices["tinySA"] = window.tinySADevice() && window.tinySADevice()->isConnected();
    devices["emf390"] = window.emf390Device() && window.emf390Device()->isConnected();
    devices["rfExplorer"] = window.rfExplorerDevice() && window.rfExplorerDevice()->isConnected();
    devices["rtlSdr"] = window.rtlSdrDevice() && window.rtlSdrDevice()->isConnected();
    devices["ipcBridge"] = window.ipcBridge() != nullptr;
    out["devices"] = devices;
    return out;
}

bool writeWindowSummaryIfRequested(const TovrinMainWindow& window) {
    const QString path = envPath(kWindowSummaryEnv);
    if (path.isEmpty()) return true;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QJsonDocument(windowSummary(window)).toJson(QJsonDocument::Indented)) < 0) {
        std::cerr << "[QuorvelTovrin] " << kWindowSummaryEnv << ": cannot write " << path.toStdString() << ": "
                  << file.errorString().toStdString() << std::endl;
        return false;
    }
    return true;
}

bool armQuitTimerIfRequested(QCoreApplication& app) {
    const QString text = qEnvironmentVariable(kQuitAfterEnv).trimmed();
    if (text.isEmpty()) return false;
    bool ok = false;
    const int ms = text.toInt(&ok);
    if (!ok || ms < 0) {
        std::cerr << "[QuorvelTovrin] " << kQuitAfterEnv << ": not a delay in ms: " << text.toStdString() << std::endl;
        return false;
    }
    QTimer::singleShot(ms, &app, &QCoreApplication::quit);
    return true;
}

}  // namespace QELTQuorvel
