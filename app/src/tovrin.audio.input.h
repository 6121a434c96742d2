// Mono float audio input that pushes blocks: an interface, the Qt Multimedia
// back end (QAudioSource on a thread of its own), a fake that a test drives
// by hand, and the process's choice of input (QELT_AUDIO_INPUT).
//
// Life of an input: open (choose the device and rate) → start (blocks begin
// to arrive on the input's capture thread) → stop (no block arrives after it
// returns) → start again or open another device → destroyed (stops first).
// Control calls (open, start, stop) come from one thread at a time, any
// thread but the capture thread; never call them from inside the block
// function, whose delivery stop() waits for.
#pragma once

#include "tovrin.audio.devices.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QELTQuorvel {

// Receives frames mono samples, nominal range -1..1. Runs on the input's
// capture thread, never concurrently with itself; the samples are valid only
// for the call. Must not block for long: capture waits for it.
using AudioBlockFn = std::function<void(const float* samples, size_t frames)>;

class IAudioInput {
public:
    virtual ~IAudioInput() = default;
    // Any thread. The input devices this input can open, with their catalog
    // handles; empty when there is none. Blocks briefly for the device scan.
    virtual std::vector<AudioDeviceEntry> inputs() = 0;
    // Control thread. Chooses the device with this catalog handle (0: the
    // default) for mono 32-bit float, asking for requestedRateHz; rateHz()
    // then says the rate it really runs at (a device that refuses the request
    // runs at its preferred rate). A running input is stopped first and is
    // not restarted. Blocks while the device is checked. False, with
    // lastError(), for a handle never given out, a device that has gone, or
    // no device at all; the previous device is then no longer open.
    virtual bool open(uint32_t deviceHandle, uint32_t requestedRateHz) = 0;
    // Control thread. Starts delivering blocks to onBlock (the input keeps a
    // copy until stop). Starting a running input does nothing and returns
    // true. Blocks while the device starts. False, with lastError(), when it
    // is not open, refuses to start, or its capture thread cannot be started.
    virtual bool start(AudioBlockFn onBlock) = 0;
    // Control thread. Returns once onBlock will not be called again; blocks
    // for at most one block's delivery. Does nothing when stopped.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual uint32_t rateHz() const = 0;  // 0 until opened
    virtual std::string lastError() const = 0;
};

// QAudioSource in push mode on a private thread ("audio-in"). Handles
// resolve through catalog; the device's own format is converted to mono
// float (first channel) when it cannot deliver float.
class QtAudioInput final : public IAudioInput {
public:
    explicit QtAudioInput(std::shared_ptr<AudioDeviceCatalog> catalog = audioDeviceCatalog());
    ~QtAudioInput() override;
    std::vector<AudioDeviceEntry> inputs() override;
    bool open(uint32_t deviceHandle, uint32_t requestedRateHz) override;
    bool start(AudioBlockFn onBlock) override;
    void stop() override;
    bool isRunning() const override;
    uint32_t rateHz() const override;
    std::string lastError() const override;

private:
    struct Opened;
    struct Running;
    std::shared_ptr<AudioDeviceCatalog> m_catalog;
    std::unique_ptr<Opened> m_opened;
    std::unique_ptr<Running> m_running;
    std::string m_lastError;
};

// No sound card: a test calls push() where the capture thread would. Device
// handles are those of its catalog (a FakeAudioDeviceCatalog by default,
// with one input "Fake microphone").
class FakeAudioInput final : public IAudioInput {
public:
    explicit FakeAudioInput(std::shared_ptr<AudioDeviceCatalog> catalog = nullptr);
    std::vector<AudioDeviceEntry> inputs() override;
    bool open(uint32_t deviceHandle, uint32_t requestedRateHz) override;
    bool start(AudioBlockFn onBlock) override;
    void stop() override;
    bool isRunning() const override;
    uint32_t rateHz() const override;
    std::string lastError() const override;

    // Any thread (the test's stand-in capture thread). Delivers one block
    // when running; returns whether it was delivered. stop() waits for it.
    bool push(const std::vector<float>& samples);
    // The rate open() runs at whatever was asked; 0 (the default) grants the request.
    void setDeviceRateHz(uint32_t rateHz);
    // Every open() (true) or start() (false) fails with this text until cleared with "".
    void setFailure(bool atOpen, std::string error);
    int startCount() const;
    uint32_t openedHandle() const;

private:
    std::shared_ptr<AudioDeviceCatalog> m_catalog;
    mutable std::mutex m_mutex;  // held by push, so stop waits for a block under way
    AudioBlockFn m_onBlock;
    bool m_open = false;
    bool m_running = false;
    uint32_t m_rateHz = 0;
    uint32_t m_deviceRateHz = 0;
    uint32_t m_handle = 0;
    std::string m_openFailure;
    std::string m_startFailure;
    std::string m_lastError;
    int m_starts = 0;
};

// Checks a catalog handle against the devices present now: empty when it
// may be opened (0 always may, if any device is present), else the reason.
std::string checkInputHandle(AudioDeviceCatalog& catalog, uint32_t handle,
                             const std::vector<AudioDeviceEntry>& present);

// The input of this process, a new one per call: QELT_AUDIO_INPUT set to
// "none" gives an input with no device, "silence" a paced silent one, a file
// path a paced looping WAV file (tovrin.audio.input.file.h); unset, Qt
// Multimedia. Any thread; opens nothing.
std::unique_ptr<IAudioInput> createDefaultAudioInput();

inline constexpr const char* kAudioInputEnv = "QELT_AUDIO_INPUT";

}  // namespace QELTQuorvel
