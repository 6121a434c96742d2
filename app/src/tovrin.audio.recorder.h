// Microphone capture for the instruments: hands every captured block, with
// its peak and RMS level, to one level callback (monitoring), and writes the
// blocks to a 16- or 24-bit PCM WAV file with optional duration and size
// limits (recording). Each user owns its own recorder and its own input.
//
// Threads: control calls (initialize, enableMonitoring, selectInputDevice,
// startRecording, stopRecording, shutdown) may come from any thread but the
// capture thread; they are serialised by the recorder. Blocks arrive on the
// input's capture thread, which measures them, calls the level callback and
// writes the file. One helper thread of the recorder's own carries out the
// 3-second no-data check and the stop that a limit or a write failure asks
// for; shutdown (and so the destructor) wakes and joins it at once.
#pragma once

#include "tovrin.audio.input.h"
#include "tovrin.guarded.call.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QELTQuorvel {

// What the caller asks for; initialize keeps a copy.
struct RecordingConfig {
    uint32_t sample_rate = 48000;  // asked of the device; replaced by the rate it really runs at
    uint16_t channels = 1;         // in the file; the mono capture is repeated on each channel
    uint16_t bits_per_sample = 16; // 16 or 24
    std::string output_directory = "recordings";  // created by initialize
    std::string filename_prefix = "quorveltovrin";
    bool timestamp_filenames = true;  // "_%Y%m%d_%H%M%S" after the prefix
    double max_duration_seconds = 0;  // 0 or less: no limit
    uint64_t max_file_size_mb = 0;    // MiB; 0: no limit
};

struct RecordingStatus {
    bool recording = false;
    std::string path;
    double elapsedSeconds = 0;  // while recording
    uint64_t bytesWritten = 0;  // sample bytes, while recording
    double peak = 0;            // of the last block, linear
    double rms = 0;
    // The last recording could not be written completely (full disk, failed
    // close); kept until the next recording starts.
    bool failed = false;
    std::string error;
};

// Capture thread, once per block while monitoring: a fresh copy of the
// block's samples, its peak and RMS (linear, double precision). A block of
// zero frames passes the previous levels. Must not call the recorder.
using AudioLevelCallback = std::function<void(const std::vector<float>& samples, double peak, double rms)>;

class AudioRecorder {
public:
    // Takes the process's input (QELT_AUDIO_INPUT).
    AudioRecorder();
    // Owns input. noDataDelay: when the no-data check looks after monitoring starts.
    explicit AudioRecorder(std::unique_ptr<IAudioInput> input,
                           std::chrono::milliseconds noDataDelay = std::chrono::seconds(3));
    // Stops a recording and shuts down; returns at once but for that.
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Opens the default input at config.sample_rate (the status reports the
    // rate it really runs at) and creates the output directory. Blocks while
    // the device opens. False, with an ERROR line, when there is no input or
    // the directory cannot be made. A second call warns and returns true.
    bool initialize(const RecordingConfig& config);
    // Install before monitoring is enabled: it is read without a lock.
    void setLevelCallback(AudioLevelCallback callback);
    // Starts capture (unless a recording already runs it) and the no-data
    // check, or stops capture when no recording needs it.
    void enableMonitoring(bool enable);
    // id: a catalog input handle in decimal (AudioDeviceCatalog; 0 the
    // default). False, with an ERROR line, for a bad number, an unknown or
    // vanished device (the previous device stays), or while recording.
    bool selectInputDevice(const std::string& id);
    // fileName empty: a generated name in the output directory; else a name
    // inside it (paths leaving it are refused). ".wav" is appended when
    // missing. Returns the path, empty on failure.
    std::string startRecording(const std::string& fileName = {});
    // Finishes the header and closes the file. Returns the path, or empty
    // when no recording ran or the file could not be written completely.
    std::string stopRecording();
    RecordingStatus getStatus() const;
    // Stops a recording and capture, joins the helper thread, releases the input.
    void shutdown();

    // The rate the input really runs at (after initialize).
    uint32_t sampleRateHz() const;
    // Test hook: counts bytes as written without writing them, to reach the
    // 4 GiB rule quickly. Any thread.
    void addDataBytesForTesting(uint64_t bytes);
    // How many no-data checks have run; tests wait on it. Any thread.
    int noDataChecksDone() const { return m_noDataChecks.load(); }

private:
    void onBlock(const float* samples, size_t frames);
    void writeBlock(const float* samples, size_t frames);  // under m_mutex
    void failWriting(const std::string& what);             // under m_mutex
    bool patchHeader();                                    // under m_mutex
    void requestStop();                                    // capture thread
    std::string stopRecordingLocked(uint64_t generation);  // under m_controlMutex; 0: any recording
    bool ensureCapture(std::string& error);                // under m_controlMutex
    void stopCapture();                                    // under m_controlMutex
    void helperLoop();
    void armNoDataCheck();

    std::unique_ptr<IAudioInput> m_input;
    const std::chrono::milliseconds m_noDataDelay;
    RecordingConfig m_config;
    uint32_t m_requestedRateHz = 48000;
    uint32_t m_deviceHandle = 0;
    bool m_captureRunning = false;  // under m_controlMutex
    AudioLevelCallback m_levelCallback;
    CallbackGuard m_levelGuard{"audio"};  // capture thread

    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_monitoring{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<double> m_peak{0.0};
    std::atomic<double> m_rms{0.0};

    mutable std::mutex m_controlMutex;  // one control call at a time; taken before m_mutex

    // The open recording: between the capture thread and control calls.
    mutable std::mutex m_mutex;
    std::FILE* m_file = nullptr;
    std::string m_currentPath;
    uint64_t m_generation = 0;  // of the current recording, counting from 1
    uint64_t m_dataBytes = 0;
    uint64_t m_samplesWritten = 0;
    std::chrono::steady_clock::time_point m_startTime;
    std::chrono::steady_clock::time_point m_lastPatch;
    std::vector<uint8_t> m_pcm;  // conversion buffer, reused
    bool m_writeFailed = false;
    std::string m_writeError;

    // The helper thread and its work.
    std::thread m_helper;
    std::mutex m_helperMutex;
    std::condition_variable m_helperCv;
    bool m_helperQuit = false;
    uint64_t m_stopGeneration = 0;  // a recording to stop, 0 for none
    bool m_noDataArmed = false;
    std::chrono::steady_clock::time_point m_noDataDeadline;
    std::atomic<int> m_noDataChecks{0};
};

}  // namespace QELTQuorvel
