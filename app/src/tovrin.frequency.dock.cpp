// The "Frequency Generator" dock's panel.
#include "tovrin.frequency.dock.h"

#include "tovrin.frequency.dock.model.h"
#include "tovrin.ui.elided.combo.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace QELTQuorvel {

// Builds the preset box, opens the generator's audio output and wires the buttons to onPlay and
// onStop. Those two drive the generator and keep one button enabled at a time: Play at first, Stop
// while a preset plays.
FrequencyGeneratorPanel::FrequencyGeneratorPanel(std::shared_ptr<IAudioOutput> output, ConsoleLine console,
                                                 QWidget* parent)
    : QWidget(parent), m_console(std::move(console)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    auto* presets = new QGroupBox(tr("Stimulation Presets"), this);
    auto* presetsLayout = new QVBoxLayout(presets);
    // The dock may be narrower than the longest preset's name.
    m_presetCombo = new ElidedComboBox(presets);
    // Item order matters: onPlay finds the preset by the row's index, not by its text.
    for (const char* item : kGeneratorDockItems) m_presetCombo->addItem(QString::fromUtf8(item));
    m_presetCombo->setCurrentIndex(0);
    presetsLayout->addWidget(m_presetCombo);
    auto* buttons = new QHBoxLayout;
    m_playButton = new QPushButton(tr("Play"), presets);
    m_stopButton = new QPushButton(tr("Stop"), presets);
    m_stopButton->setObjectName(QStringLiteral("stopBtn"));
    m_stopButton->setEnabled(false);
    buttons->addWidget(m_playButton);
    buttons->addWidget(m_stopButton);
    presetsLayout->addLayout(buttons);
    layout->addWidget(presets);
    layout->addStretch();

    // Opened at once and kept: the output renders silence until Play.
    m_generator = std::make_shared<FrequencyGenerator>();
    // The output is moved into the generator, so it must not be used after this call.
    m_generator->initialize(std::move(output), kGeneratorSampleRateHz, kGeneratorBufferFrames);
    connect(m_playButton, &QPushButton::clicked, this, &FrequencyGeneratorPanel::onPlay);
    connect(m_stopButton, &QPushButton::clicked, this, &FrequencyGeneratorPanel::onStop);
}

void FrequencyGeneratorPanel::onPlay() {
    const std::optional<StimulationPreset> preset =
        presetForGeneratorItem(m_presetCombo->currentIndex(), FrequencyGenerator::getAllPresets());
    // An item without a preset changes nothing: no sound, no console line, and the buttons stay as
    // they are.
    if (!preset) return;
    m_generator->playPreset(*preset);
    if (m_console) m_console(QStringLiteral("[GENERATOR] Playing: ") + QString::fromStdString(preset->name));
    // Another preset can be chosen during playback, but it is heard only after Stop and a new
    // Play.
    m_playButton->setEnabled(false);
    m_stopButton->setEnabled(true);
}

// Public and without a check of the playing state, so a direct call also stops the generator,
// writes the console line and resets the buttons.
void FrequencyGeneratorPanel::onStop() {
    m_generator->stopPreset();
    if (m_console) m_console(QStringLiteral("[GENERATOR] Stopped"));
    m_playButton->setEnabled(true);
    m_stopButton->setEnabled(false);
}

}  // namespace QELTQuorvel
