// The command centre's pages: what each page shows when built (read through
// the window summary, as a check from outside would), and the RF Explorer
// and RTL-SDR pages after bring-up of an emulated analyser and a replayed
// dongle, and without them; a disabled Configure... button looks disabled.
#include "tovrin.main.window.h"

#include "fake.window.services.h"
#include "serial.pty.pair.h"
#include "serial.rfexplorer.emulator.h"
#include "tovrin.device.rtlsdr.replay.h"
#include "tovrin.main.diagnostics.h"
#include "qt.text.list.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>

#include <cstring>

using namespace QELTQuorvel;
using QELTQuorvel::test::joined;

namespace {

// Looks a page up by its exact name. A miss is recorded with ADD_FAILURE, since the ASSERT macros
// need a function returning void, and the empty object returned lets the test carry on and report
// the other pages.
const QJsonObject page(const QJsonObject& summary, const QString& name) {
    for (const QJsonValue& p : summary["commandCenter"].toObject()["pages"].toArray())
        if (p.toObject()["name"].toString() == name) return p.toObject();
    ADD_FAILURE() << "no page " << name.toStdString();
    return {};
}

// Every group of a page as "Title: a=b; c=d", list lines joined by commas.
QStringList describe(const QJsonObject& page) {
    QStringList out;
    // Only pages that carry a header key get this line, so the expected lists for the TinySA4,
    // meter and scanner pages start directly with a group.
    if (page.contains("header")) out << "# " + page["header"].toString();
    for (const QJsonValue& g : page["groups"].toArray()) {
        const QJsonObject group = g.toObject();
        QStringList parts;
        for (const QJsonValue& row : group["rows"].toArray()) {
            QStringList cells;
            for (const QJsonValue& cell : row.toArray()) cells << cell.toString();
            // The caption keeps its own colon, so the cells "Status:" and "Searching..." become
            // "Status:=Searching..."; a row with one cell, such as "LIVE PEAK", gets no equals
            // sign.
            parts << cells.join("=");
        }
        QStringList lines;
        for (const QJsonValue& line : group["lines"].toArray()) lines << line.toString();
        // Without this check a group that has no list lines would gain an empty part and end in a
        // stray "; ".
        if (!lines.isEmpty()) parts << lines.join(",");
        // A group without a title still gets the colon, which is why some expected texts begin
        // with ": Status:=".
        out << group["title"].toString() + ": " + parts.join("; ");
    }
    return out;
}

// The value label of a plain page's caption.
QLabel* pageValue(const TovrinMainWindow& window, int page, const QString& caption) {
    // The value is taken to be the label that follows its caption in child order, so a label
    // created between the two would be returned instead. The caption has to exist on the page,
    // because the callers use the result at once.
    QWidget* w = window.deviceStack()->widget(page);
    const QList<QLabel*> labels = w->findChildren<QLabel*>();
    // Comparing i + 1 with the signed size keeps the last label from being read past and makes an
    // empty list skip the loop.
    for (qsizetype i = 0; i + 1 < labels.size(); ++i)
        if (labels[i]->text() == caption) return labels[i + 1];
    ADD_FAILURE() << "no caption " << caption.toStdString();
    return nullptr;
}

}  // namespace

TEST(MainWindowDevicePages, PagesStartWithTheirPlaceholders) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    // The summary is a snapshot taken once, and the table below is checked against it; the
    // pageValue checks read the live labels instead.
    const QJsonObject summary = windowSummary(window);
    const QJsonObject centre = summary["commandCenter"].toObject();
    EXPECT_EQ(centre["shownPage"].toInt(), 0);
    EXPECT_EQ(centre["shownPageName"].toString(), "All Devices (Combined)");

    QStringList overview;
    for (const QJsonValue& row : centre["overview"].toArray()) {
        const QJsonObject r = row.toObject();
        // The dot's green is what counts as on, independently of the status text: Bluetooth
        // already shows it, while WiFi at "Starting..." does not.
        overview << r["name"].toString() + "=" + r["status"].toString() +
                        (r["dotStyle"].toString().contains("#4caf50") ? " (on)" : " (off)");
    }
    // NetworkManager has not answered yet: it is asked on a worker thread.
    EXPECT_EQ(joined(overview), joined({"WiFi=Starting... (off)", "Bluetooth=Active | Scanning... (on)",
                                        "TinySA4=Disconnected (off)", "EMF-390=Disconnected (off)",
                                        "RF Explorer=Disconnected (off)", "RTL-SDR=Searching... (off)"}));

    // Each want list is the output of describe() for one page, so a change to a caption, a row or
    // the order of groups has to be repeated here. The flag configurable says whether the summary
    // has a configureEnabled key at all, not whether the button is enabled.
    const struct {
        const char* page;
        QStringList want;
        bool configurable;
    } kPages[] = {
        {"TinySA4 Ultra",
         {"TinySA4 Ultra: Device:=No device connected; Status:=Searching...; Serial:=--; Firmware:=--; Range:=--",
          "Current Sweep: Range:=--; LIVE PEAK; Freq:=-- MHz; Power:=-- dBm"},
         true},
        {"GQ-EMF-390",
         {"GQ-EMF-390: Device:=No device connected; Status:=Searching...; Serial:=--; Firmware:=--; Sensors:=--",
          "EMF (Magnetic Field): Combined:=-- mG; X: --=Y: --; Z: --",
          "EF (Electric Field): Combined:=-- V/m; X: --=Y: --; Z: --", "Gyroscope: X: --=Y: --; Z: --",
          "EMF Statistics: Peak: --; Min: --; Avg: --"},
         true},
        {"RF Explorer",
         {"# RF Explorer WSUB3G+6G Combo",
          ": Status:=Searching...; Model:=WSUB3G + 6G Combo; Firmware:=01.12B13; Serial:=----------------; "
          "Range:=15 MHz - 2.7 GHz; Sweep:=113 pts @ ~5 sweeps/sec; USB:=CP2102 @ 500000 baud"},
         false},
        {"RTL-SDR Tuner",
         {"# Nooelec SMArt XTR v5 (RTL-SDR)",
          ": Status:=Searching...; Chipset:=RTL2832U + Elonics E4000; Range:=52 MHz - 2200 MHz; "
          "Gap:=1097-1254 MHz (L-band); Sample Rate:=2.048 MS/s; Gains:=14 levels (-1 to 42 dB); "
          "Modes:=FM/AM/SSB/CW/Raw IQ; Features:=Radio, ADS-B, NOAA, TV, Spectrum Scan"},
         false},
        // Linux names no interface before the scanner has one.
        {"WiFi Scanner",
         {"WiFi Scanner (Primary): Status:=Starting...; Interface:=--; Bands:=2.4 / 5 / 6 GHz; Networks:=Scanning...; "
          "Rogue:=Paused",
          "Top Networks (by Signal): --,--,--,--,--"},
         false},
        {"Bluetooth Scanner",
         {"Bluetooth Scanner (Primary): Status:=Active; Mode:=Classic + BLE; Devices:=Scanning...; Tracker:=Monitoring",
          "Top Devices (by RSSI): --,--,--,--,--"},
         false},
    };
    for (const auto& c : kPages) {
        SCOPED_TRACE(c.page);
        const QJsonObject p = page(summary, c.page);
        EXPECT_EQ(joined(describe(p)), joined(c.want));
        // The Configure buttons wait for their instrument.
        EXPECT_EQ(p.contains("configureEnabled"), c.configurable);
        // A missing key reads as false too, so this holds for pages without a button; the check
        // above is the one that tells the two kinds apart.
        EXPECT_FALSE(p["configureEnabled"].toBool());
    }
    // Stack indices 3 and 4 are the RF Explorer and RTL-SDR pages. The object name marks the
    // state: the same labels must be activeLabel once their devices are up.
    EXPECT_EQ(pageValue(window, 3, "Status:")->objectName(), "inactiveLabel");
    EXPECT_EQ(pageValue(window, 4, "Status:")->objectName(), "inactiveLabel");
    // The alerts view's one line.
    EXPECT_EQ(summary["alerts"].toArray(), QJsonArray{"STANDBY - Monitoring for anomalies..."});
}

TEST(MainWindowDevicePages, ConfigureButtonsOpenTheirDialogs) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    // Stack indices 1 and 2 are the TinySA4 and GQ-EMF-390 pages, the two that have a Configure
    // button.
    for (int page : {1, 2}) {
        auto* button = window.deviceStack()->widget(page)->findChild<QPushButton*>();
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), "Configure...");
        button->setEnabled(true);  // as the status refresh does once connected
        // A disabled button ignores click(), so the enabling has to come first. With no instrument
        // present, the warning each click leaves in the console shows that the button reaches its
        // dialog's opener.
        button->click();
    }
    const QString text = window.consoleView()->toPlainText();
    EXPECT_TRUE(text.contains("[WARN] TinySA4 not connected -- cannot open configuration"));
    EXPECT_TRUE(text.contains("[WARN] EMF-390 device driver not initialized"));
    EXPECT_EQ(window.deviceStack()->widget(2)->findChild<QPushButton*>()->toolTip(),
              "Open the GQ-EMF-390v2 device configuration dialog\n(serial port, baud rate, poll interval, auto-connect).");
}

TEST(MainWindowDevicePages, ADisabledConfigureButtonDoesNotLookLikeAnEnabledOne) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    // The middle of the button's left border: the window style's cyan
    // frame when it can be pressed.
    auto leftEdge = [](QPushButton* button) {
        // grab() renders the button without the window being shown. The height comes from the
        // image, not the button, so the middle row stays right when the screen scale is not 1.
        const QImage shot = button->grab().toImage();
        return QColor(shot.pixel(0, shot.height() / 2));
    };
    const QColor cyan(0x00, 0xbc, 0xd4);
    auto isCyan = [&](const QColor& c) {
        // Each channel may be off by up to 29, so green passes from 159 to 217 and blue from 183
        // to 241.
        return std::abs(c.red() - cyan.red()) < 30 && std::abs(c.green() - cyan.green()) < 30 &&
               std::abs(c.blue() - cyan.blue()) < 30;
    };
    for (int page : {1, 2}) {
        SCOPED_TRACE(page);
        auto* button = window.deviceStack()->widget(page)->findChild<QPushButton*>();
        ASSERT_NE(button, nullptr);
        // The window is never shown, so the button is given a definite size here; both grabs then
        // have the same size and differ only in how the button is drawn.
        button->resize(button->sizeHint());
        ASSERT_FALSE(button->isEnabled()) << "no instrument yet";
        // The disabled look has to be captured before setEnabled(true), as the comparisons below
        // need both states.
        const QImage disabled = button->grab().toImage();
        const QColor disabledEdge = leftEdge(button);
        button->setEnabled(true);
        EXPECT_TRUE(isCyan(leftEdge(button))) << leftEdge(button).name().toStdString();
        EXPECT_FALSE(isCyan(disabledEdge)) << disabledEdge.name().toStdString();
        EXPECT_NE(button->grab().toImage(), disabled);
    }
}

TEST(MainWindowDevicePages, BroughtUpAnalyserAndDongleShowWhatTheyReport) {
    // The pty and the emulator are declared before the window, so they are destroyed after it and
    // the driver keeps its peer until the window is gone.
    test::PtyPair pty;
    ASSERT_TRUE(pty.isReady());
    test::RFExplorerEmulator rfe(pty.peerPath());
    ASSERT_TRUE(rfe.isOpen());
    rfe.setSweepFrame(test::RFExplorerEmulator::countFrame(std::vector<uint8_t>(112, 200)), 50);
    SerialPortEntry port;
    port.systemLocation = QString::fromStdString(pty.devicePath());
    port.portName = QFileInfo(port.systemLocation).fileName();
    port.description = "CP2102 USB to UART Bridge Controller";
    port.hasVendorId = port.hasProductId = true;
    port.vendorId = 0x10C4;
    port.productId = 0xEA60;

    RtlSdrReplayOptions options;
    options.tuner = RtlSdrTunerKind::FC0012;
    // Gains are in tenths of a dB: -99 and 192 with five entries become "5 levels (-9.9 to 19.2
    // dB)" on the page.
    options.gainsTenthsDb = {-99, -40, 71, 179, 192};
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{port});
    // Every sample byte is 127, next to the midpoint of the dongle's unsigned 8-bit samples, so
    // the replay carries no signal.
    env.rtlSdrApi = RtlSdrReplayApi::fromGenerator(
        [](uint32_t, uint32_t, uint64_t, uint8_t* buffer, size_t len) { std::memset(buffer, 127, len); }, options);
    TovrinMainWindow window(env, {});
    // Nothing is waited for after the constructor, so both devices must already exist when it
    // returns.
    ASSERT_NE(window.rfExplorerDevice(), nullptr);
    ASSERT_NE(window.rtlSdrDevice(), nullptr);

    const QJsonObject summary = windowSummary(window);
    EXPECT_EQ(joined(describe(page(summary, "RF Explorer"))),
              joined({"# RF Explorer WSUB3G+6G Combo",
                      ": Status:=Connected; Model:=WSUB3G; Firmware:=01.12B13; Serial:=----------------; "
                      "Range:=15 MHz - 2.7 GHz; Sweep:=2.4 GHz - 2.459 GHz (112 pts); USB:=CP2102 @ 500000 baud"}))
        << "the sweep the analyser's configuration reports, not a fixed 113 points";
    EXPECT_EQ(pageValue(window, 3, "Status:")->objectName(), "activeLabel");

    // The dongle's page says what its overview row says.
    QString sdrRow;
    // If the row is missing, sdrRow stays empty and the literal comparison below fails, so the
    // page check built from sdrRow cannot pass on two empty texts.
    for (const QJsonValue& row : summary["commandCenter"].toObject()["overview"].toArray())
        if (row.toObject()["name"].toString() == "RTL-SDR") sdrRow = row.toObject()["status"].toString();
    EXPECT_EQ(sdrRow, "Active | FM 98.7 MHz idle  22-949 MHz");
    EXPECT_EQ(joined(describe(page(summary, "RTL-SDR Tuner"))),
              joined({"# Nooelec SMArt XTR v5 (RTL-SDR)",
                      ": Status:=" + sdrRow +
                          "; Chipset:=RTL2832U + Fitipower FC0012; Range:=22 MHz - 949 MHz; Gap:=None; "
                          "Sample Rate:=2.048 MS/s; Gains:=5 levels (-9.9 to 19.2 dB); "
                          "Modes:=FM/AM/SSB/CW/Raw IQ; Features:=Radio, ADS-B, NOAA, TV, Spectrum Scan"}));
    EXPECT_EQ(pageValue(window, 4, "Status:")->objectName(), "activeLabel");
    // Device texts are shown as typed.
    EXPECT_EQ(pageValue(window, 3, "Model:")->textFormat(), Qt::PlainText);
    // A QLabel left at its default text format would render a device's text as mark-up if it
    // looked like rich text.
    EXPECT_EQ(pageValue(window, 4, "Chipset:")->textFormat(), Qt::PlainText);
}
