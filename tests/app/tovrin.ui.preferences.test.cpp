// Preferences dialog: device lists from the audio device table, the order and
// values of Apply's signals, the volume label, tabs and log lines.
#include "tovrin.ui.preferences.h"

#include "module.log.capture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include <memory>
#include <string>
#include <vector>

using namespace QELTQuorvel;

namespace {

// Records every signal of the dialog as "name(value)" in emission order.
struct SignalLog {
    // The connections name no receiver, so they last as long as the dialog. It must not emit once
    // this log is gone, because the lambdas write to its members.
    explicit SignalLog(PreferencesDialog& dialog) {
        // The lambdas run directly inside the emit, so the order of calls is the order of emission
        // across all three signals.
        QObject::connect(&dialog, &PreferencesDialog::audioOutputChanged,
                         [this](int v) { calls.push_back("out(" + std::to_string(v) + ")"); });
        QObject::connect(&dialog, &PreferencesDialog::audioInputChanged,
                         [this](int v) { calls.push_back("in(" + std::to_string(v) + ")"); });
        QObject::connect(&dialog, &PreferencesDialog::settingsChanged, [this] { calls.push_back("changed"); });
    }
    std::vector<std::string> calls;
};

// Reads the shown texts in row order; the device handles are kept apart from them, as item data.
QStringList items(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

}  // namespace

TEST(Preferences, NoDevicesShowsOnlyTheDefaultsAndApplyEmitsZeros) {
    auto log = Testing::ModuleLogCapture::attach("preferences");
    auto catalog = std::make_shared<FakeAudioDeviceCatalog>();
    {
        // The inner scope ends the dialog's life before the last check, which expects the closing
        // line from its destruction and not from close().
        PreferencesDialog dialog(catalog, nullptr);
        EXPECT_EQ(items(dialog.outputDeviceCombo()), QStringList({"Default System Output"}));
        EXPECT_EQ(items(dialog.inputDeviceCombo()), QStringList({"Default System Input"}));
        SignalLog signals_(dialog);
        // The button and a direct applySettings() call must have the same effect, so the expected
        // list is one round of three signals, twice.
        dialog.applyButton()->click();
        dialog.applySettings();  // twice: every Apply emits all three again
        EXPECT_EQ(signals_.calls,
                  (std::vector<std::string>{"out(0)", "in(0)", "changed", "out(0)", "in(0)", "changed"}));
        // The fallback entry is counted as a device, so an empty catalog reports one of each.
        EXPECT_TRUE(log->has("INFO Found 1 output devices, 1 input devices"));
        EXPECT_TRUE(log->has("INFO Preferences dialog opened"));
        EXPECT_TRUE(log->has(
            "INFO Applied: output=Default System Output, input=Default System Input, volume=75%"));
        dialog.close();
        EXPECT_FALSE(log->has("INFO Preferences dialog closed")) << "closing only hides the dialog";
    }
    EXPECT_TRUE(log->has("INFO Preferences dialog closed"));
    log->detach();
}

TEST(Preferences, DeviceInBothListsCarriesOneHandleThatLeadsBackToIt) {
    auto catalog = std::make_shared<FakeAudioDeviceCatalog>();
    catalog->setDevices(AudioDirection::Output, {{"alsa:usb-headset", "USB Headset", true}});
    catalog->setDevices(AudioDirection::Input, {{"alsa:usb-headset", "USB Headset", true}});
    PreferencesDialog dialog(catalog, nullptr);
    ASSERT_EQ(items(dialog.outputDeviceCombo()), QStringList({"USB Headset"}));
    ASSERT_EQ(items(dialog.inputDeviceCombo()), QStringList({"USB Headset"}));
    // toInt() gives 0 when an item has no data, and 0 is also what the default entry announces.
    // The expected 1 therefore proves that a real handle is stored.
    const int outHandle = dialog.outputDeviceCombo()->itemData(0).toInt();
    const int inHandle = dialog.inputDeviceCombo()->itemData(0).toInt();
    EXPECT_EQ(outHandle, 1);
    // Handles belong to the device id, not to the list: the same id seen as output and as input
    // gets one number.
    EXPECT_EQ(inHandle, outHandle);
    // Whoever receives a handle from a signal turns it back into the device id through the same
    // catalog, asking per direction.
    EXPECT_EQ(catalog->deviceId(AudioDirection::Output, outHandle), "alsa:usb-headset");
    EXPECT_EQ(catalog->deviceId(AudioDirection::Input, inHandle), "alsa:usb-headset");

    // Apply straight away announces the first devices, not the default.
    SignalLog signals_(dialog);
    dialog.applySettings();
    EXPECT_EQ(signals_.calls, (std::vector<std::string>{"out(1)", "in(1)", "changed"}));
}

TEST(Preferences, OutputsWithoutInputsKeepTheInputFallback) {
    auto log = Testing::ModuleLogCapture::attach("preferences");
    auto catalog = std::make_shared<FakeAudioDeviceCatalog>();
    catalog->setDevices(AudioDirection::Output, {{"sink-a", "Speakers", true}, {"sink-b", "HDMI", false}});
    PreferencesDialog dialog(catalog, nullptr);
    EXPECT_EQ(items(dialog.outputDeviceCombo()), QStringList({"Speakers", "HDMI"}));
    // The fallback is decided for each direction by itself, so having outputs does not leave the
    // input list empty.
    EXPECT_EQ(items(dialog.inputDeviceCombo()), QStringList({"Default System Input"}));
    EXPECT_TRUE(log->has("INFO Found 2 output devices, 1 input devices"));

    // The second row is chosen so that handle and row differ: HDMI is at index 1 and carries
    // handle 2. Sending the row number would give out(1).
    dialog.outputDeviceCombo()->setCurrentIndex(1);
    SignalLog signals_(dialog);
    dialog.applySettings();
    EXPECT_EQ(signals_.calls, (std::vector<std::string>{"out(2)", "in(0)", "changed"}));
    log->detach();
}

TEST(Preferences, VolumeOnlyChangesItsLabel) {
    auto log = Testing::ModuleLogCapture::attach("preferences");
    PreferencesDialog dialog(std::make_shared<FakeAudioDeviceCatalog>(), nullptr);
    SignalLog signals_(dialog);
    EXPECT_EQ(dialog.volumeSlider()->value(), 75);
    EXPECT_EQ(dialog.volumeLabel()->text(), "75%");
    // Both ends of the range and a value between them. None equals the value before it, so each
    // setValue() is a real change, and the last one, 42, is what Apply logs below.
    for (int value : {0, 100, 42}) {
        dialog.volumeSlider()->setValue(value);
        EXPECT_EQ(dialog.volumeLabel()->text(), QString::number(value) + "%");
    }
    // Moving the slider announces nothing. Apply puts the volume in its log line, while the
    // signals carry devices alone.
    EXPECT_TRUE(signals_.calls.empty());
    dialog.applySettings();
    EXPECT_TRUE(log->has("INFO Applied: output=Default System Output, input=Default System Input, volume=42%"));
    log->detach();
}

TEST(Preferences, WindowTabsAndInitialValues) {
    PreferencesDialog dialog(std::make_shared<FakeAudioDeviceCatalog>(), nullptr);
    EXPECT_EQ(dialog.windowTitle(), "QELT-QuorvelTovrin Preferences");
    // The dialog does not block the main window, and closing it keeps the object, so it can be
    // shown again with its state.
    EXPECT_FALSE(dialog.isModal());
    EXPECT_FALSE(dialog.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(dialog.minimumSize(), QSize(450, 350));
    auto* tabs = dialog.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "Audio");
    EXPECT_EQ(tabs->tabText(1), "Display");
    EXPECT_EQ(tabs->tabText(2), "Devices");

    QStringList checks;
    // Collects the check boxes of all three tabs with their state, so a new box or a changed
    // default shows up in one comparison.
    for (auto* box : dialog.findChildren<QCheckBox*>())
        checks << box->text() + (box->isChecked() ? "=on" : "=off");
    // Sorting makes the result independent of the order in which the boxes were created or nested.
    checks.sort();
    // As a std::string the whole list is printed readably when the comparison fails.
    EXPECT_EQ(checks.join(" | ").toStdString(),
              "Auto-connect to known devices=on | Auto-detect USB devices on startup=on | "
              "Enable SDR audio output (FM/AM/SSB demodulation)=on | Enable USB hotplug detection=off | "
              "Show FPS counter=off");

    // Signals in their declared order, and no slots of the dialog's own.
    const QMetaObject* meta = dialog.metaObject();
    QStringList own;
    // methodOffset() skips what is inherited from the Qt base classes, leaving the methods
    // declared by the dialog itself.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        // Anything that is not a signal gets a "?" after its name, so adding a slot or invokable
        // method makes the comparison below fail.
        own << QString::fromLatin1(m.name()) + (m.methodType() == QMetaMethod::Signal ? "" : "?");
    }
    EXPECT_EQ(own, QStringList({"audioOutputChanged", "audioInputChanged", "settingsChanged"}));
}
