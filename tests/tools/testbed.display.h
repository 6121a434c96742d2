// The display test bed's adapter interface: how it hosts one display.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <map>
#include <vector>

namespace QELTQuorvel::Testbed {

// A setting's value read as "true"/"false", one number or two ("lo,hi").
struct SettingValue {
    explicit SettingValue(const QString& text) : text(text) {
        const QStringList parts = text.split(QLatin1Char(','));
        count = int(parts.size());
        bool okA = false, okB = false;
        a = parts.value(0).trimmed().toDouble(&okA);
        b = parts.value(1).trimmed().toDouble(&okB);
        oneNumber = count == 1 && okA;
        twoNumbers = count == 2 && okA && okB;
    }
    bool isBool() const { return text == "true" || text == "false"; }
    bool flag() const { return text == "true"; }
    QString text;
    int count = 0;
    double a = 0, b = 0;
    bool oneNumber = false, twoNumbers = false;
};

struct TestbedSweep {
    double startHz = 0.0;
    double stopHz = 0.0;
    std::vector<double> bins;
};

// One display as the test bed drives it. Everything but feed() runs on the
// GUI thread; feed() runs on the feeding thread when feedsFromAnyThread().
class TestbedDisplay {
public:
    virtual ~TestbedDisplay() = default;
    virtual QWidget* widget() = 0;
    // Where pointer and wheel events go: a graphics view takes them on its viewport.
    virtual QWidget* inputTarget() { return widget(); }
    virtual bool needsOpenGL() const = 0;
    virtual bool feedsFromAnyThread() const = 0;
    virtual void feed(const TestbedSweep& sweep) = 0;
    // zoom-in, zoom-out, zoom-reset, zoom-range (two arguments).
    virtual bool zoom(const QString& op, const std::vector<double>& args, QString* error) = 0;
    virtual bool applySettings(const std::map<QString, QString>& values, QString* error) = 0;
    // Formats the display exports itself ("png", "svg").
    virtual QStringList exportFormats() const = 0;
    virtual bool exportTo(const QString& format, const QString& path) = 0;
    virtual QJsonObject state() const = 0;
    // Displays of decoded IQ (the ADS-B radar) replay a recording here;
    // the others refuse it.
    virtual bool feedRecording(const QString& path, QString* error) {
        *error = QStringLiteral("this display takes no IQ recording (%1)").arg(path);
        return false;
    }
};

}  // namespace QELTQuorvel::Testbed
