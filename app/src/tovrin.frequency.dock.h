// The "Frequency Generator" dock's panel: the "Stimulation Presets" box with
// the preset choice and the Play and Stop buttons over the one frequency
// generator, which the panel creates and whose audio output it opens. The
// main window puts it in its dock; the instrument test bed hosts it alone.
#pragma once

#include "tovrin.audio.output.h"
#include "tovrin.frequency.generator.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QPushButton;

namespace QELTQuorvel {

class FrequencyGeneratorPanel : public QWidget {
public:
    using ConsoleLine = std::function<void(const QString&)>;

    // GUI thread; blocks while the output opens. A failed output is logged
    // by the generator and leaves the panel working silently. console takes
    // the console lines "[GENERATOR] Playing: <preset>" and
    // "[GENERATOR] Stopped" (may be empty).
    FrequencyGeneratorPanel(std::shared_ptr<IAudioOutput> output, ConsoleLine console, QWidget* parent = nullptr);

    QComboBox* presetCombo() const { return m_presetCombo; }
    QPushButton* playButton() const { return m_playButton; }
    QPushButton* stopButton() const { return m_stopButton; }
    // Shared with whoever shuts it down at exit; lives as long as its holders.
    const std::shared_ptr<FrequencyGenerator>& generator() const { return m_generator; }

    // GUI thread: what the buttons do.
    void onPlay();
    void onStop();

private:
    ConsoleLine m_console;
    std::shared_ptr<FrequencyGenerator> m_generator;
    QComboBox* m_presetCombo = nullptr;
    QPushButton* m_playButton = nullptr;
    QPushButton* m_stopButton = nullptr;
};

}  // namespace QELTQuorvel
