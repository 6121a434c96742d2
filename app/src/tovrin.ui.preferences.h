// Application-wide preferences: the audio output and input devices (announced
// by Apply as device handles), plus display and device-scanning choices that
// are shown but not kept.
#pragma once

#include "tovrin.audio.devices.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QWidget;

namespace QELTQuorvel {

// GUI thread only. Modeless; closing hides it, and it is destroyed with its
// parent. Nothing is stored: every dialog starts from the initial values and
// the device lists of the moment.
class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    // Lists the devices of the process's audio catalog (audioDeviceCatalog()).
    explicit PreferencesDialog(QWidget* parent = nullptr);
    // The same with a given catalog (null: the process's).
    PreferencesDialog(std::shared_ptr<AudioDeviceCatalog> catalog, QWidget* parent);
    ~PreferencesDialog() override;

    // Logs the choices, then emits audioOutputChanged, audioInputChanged and
    // settingsChanged in that order. Stays open; stores nothing.
    void applySettings();

    QComboBox* outputDeviceCombo() const { return m_outputDeviceCombo; }
    QComboBox* inputDeviceCombo() const { return m_inputDeviceCombo; }
    QSlider* volumeSlider() const { return m_volumeSlider; }
    QLabel* volumeLabel() const { return m_volumeLabel; }
    QPushButton* applyButton() const { return m_applyButton; }

signals:
    // The handle of the chosen device (AudioDeviceCatalog, 1..n), or 0 for
    // the system default.
    void audioOutputChanged(int deviceIndex);
    void audioInputChanged(int deviceIndex);
    void settingsChanged();

private:
    void setupUI();
    QWidget* createAudioTab();
    QWidget* createDisplayTab();
    QWidget* createDevicesTab();
    void fillDeviceLists(AudioDeviceCatalog& catalog);

    QComboBox* m_outputDeviceCombo = nullptr;
    QComboBox* m_inputDeviceCombo = nullptr;
    QSlider* m_volumeSlider = nullptr;
    QLabel* m_volumeLabel = nullptr;
    QCheckBox* m_sdrAudioCheck = nullptr;
    QComboBox* m_themeCombo = nullptr;
    QComboBox* m_gradientCombo = nullptr;
    QCheckBox* m_fpsCheck = nullptr;
    QPushButton* m_applyButton = nullptr;
};

}  // namespace QELTQuorvel
