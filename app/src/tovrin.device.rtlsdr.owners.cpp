// RTL-SDR dongle driver: who holds the dongle. Owner modes with the saved
// tuning they restore, and the features that use the dongle without one.
#include "tovrin.device.rtlsdr.h"

#include "quorvel.logging.engine.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace QELTQuorvel {

namespace {

constexpr const char* kModule = "rtlsdr";
// The driver's lines name the driver's source file, wherever its parts live.
constexpr const char* kDriverSource = "src/tovrin.device.rtlsdr";

}  // namespace

#undef QUORVEL_LOG_INFO
#undef QUORVEL_LOG_WARN
#undef QUORVEL_LOG_ERROR
#define QUORVEL_LOG_INFO(message) QUORVEL_LOG_AS(std::string(kDriverSource), LogLevel::INFO, kModule, message)
#define QUORVEL_LOG_WARN(message) QUORVEL_LOG_AS(std::string(kDriverSource), LogLevel::WARN, kModule, message)
#define QUORVEL_LOG_ERROR(message) QUORVEL_LOG_AS(std::string(kDriverSource), LogLevel::ERROR, kModule, message)

// holderName() returns a copy, so the emptiness test and the text use the same name even if the
// holder changes meanwhile.
std::string sdrBusyText(const RTLSDRDevice& device) {
    const std::string holder = device.holderName();
    return holder.empty() ? std::string("SDR busy") : "SDR busy: " + holder;
}

std::string sdrHeldBySuffix(const RTLSDRDevice& device) {
    const std::string holder = device.holderName();
    return holder.empty() ? std::string() : ": " + holder + " holds it";
}

std::string sdrStreamEndedText(const std::string& reason) { return "SDR stream ended - " + reason; }

// Leaves no claim behind: the device lock, held from the checks until calls returns, is what keeps
// other features out. The lock is recursive, so calls can make control calls itself.
bool RTLSDRDevice::useUnowned(const std::function<void()>& calls, const void* user) {
    // Tested before the lock: the streaming thread must not wait for a lock that stopStreaming
    // holds while waiting for that thread.
    if (refusedOnStreamThread("useUnowned")) return false;
    std::lock_guard device(m_deviceMutex);
    if (m_ownerMode.load() != SDRDeviceMode::Idle) return false;
    {
        // Released before calls runs: holderName() locks this non-recursive mutex, so a readout
        // made from calls would otherwise deadlock.
        std::lock_guard holder(m_holderMutex);
        // A feature passes its own claim; a null user is refused while a claim exists.
        if (m_unownedUser && m_unownedUser != user) return false;
    }
    if (calls) calls();
    return true;
}

// Evicts the other user, records the claim, then runs calls, so a nested useUnowned with the same
// user passes. A second claim by the same user replaces its name and onTaken without calling the
// old one.
bool RTLSDRDevice::claimUnowned(const void* user, const std::string& name, TakenCallback onTaken,
                                const std::function<void()>& calls) {
    if (!user || refusedOnStreamThread("claimUnowned")) return false;
    std::lock_guard device(m_deviceMutex);
    if (m_ownerMode.load() != SDRDeviceMode::Idle) return false;
    bool another = false;
    {
        std::lock_guard holder(m_holderMutex);
        another = m_unownedUser && m_unownedUser != user;
    }
    // Called outside the holder mutex, which takeFromUnownedUser locks itself.
    if (another) takeFromUnownedUser(name);
    {
        std::lock_guard holder(m_holderMutex);
        m_unownedUser = user;
        m_unownedName = name;
        m_unownedTaken = std::move(onTaken);
    }
    if (calls) calls();
    // Comes after calls, so that a retune or a stream start made there is in the report.
    noteActivity();
    return true;
}

void RTLSDRDevice::releaseUnowned(const void* user) {
    if (!user || refusedOnStreamThread("releaseUnowned")) return;
    // Under the device lock, so that no take is telling user while it goes.
    std::lock_guard device(m_deviceMutex);
    {
        std::lock_guard holder(m_holderMutex);
        // A feature that has already lost the dongle may release late: the claim of whoever took
        // it stays.
        if (m_unownedUser != user) return;
        m_unownedUser = nullptr;
        m_unownedName.clear();
        m_unownedTaken = nullptr;
    }
    noteActivity();
}

void RTLSDRDevice::setActivityCallback(ActivityCallback callback) {
    std::lock_guard lock(m_activityMutex);
    m_activityCallback = std::move(callback);
    // Forgets what the old callback heard, so the next noteActivity reaches the new one even if
    // nothing has changed since.
    m_toldActivity.reset();
}

void RTLSDRDevice::noteActivity(const std::string& streamEnded) {
    // Read before m_activityMutex is taken; it locks m_holderMutex through holderName(), hence the
    // rule that callers must not hold that one.
    RTLSDRActivity now = activity();
    std::lock_guard lock(m_activityMutex);
    if (!m_activityCallback) return;
    // state is a C string, so it is compared by its text; comparing the pointers would not be
    // reliable.
    const auto same = [&now](const RTLSDRActivity& told) {
        return told.holder == now.holder && told.frequencyHz == now.frequencyHz &&
               std::string_view(told.state) == now.state;
    };
    if (streamEnded.empty() && m_toldActivity && same(*m_toldActivity)) return;
    // Stored before streamEnded is filled in, so the reason is not kept, and before the call, so a
    // callback that throws is not told the same state again.
    m_toldActivity = now;
    now.streamEnded = streamEnded;
    try {
        m_activityCallback(now);
    } catch (const std::exception& e) {
        QUORVEL_LOG_ERROR(std::string("Activity callback failed: ") + e.what());
    } catch (...) {
        QUORVEL_LOG_ERROR("Activity callback failed");
    }
}

// Empties the claim under the mutex but calls onTaken after releasing it, so the callback can read
// holderName(). It gets an empty name then: claimUnowned has not recorded the new user yet, and
// requestMode has not yet left Idle.
void RTLSDRDevice::takeFromUnownedUser(const std::string& takenBy) {
    std::string name;
    TakenCallback told;
    {
        std::lock_guard holder(m_holderMutex);
        if (!m_unownedUser) return;
        name = m_unownedName;
        told = std::move(m_unownedTaken);
        m_unownedUser = nullptr;
        m_unownedName.clear();
        // A moved-from std::function has an unspecified value, so it is emptied explicitly.
        m_unownedTaken = nullptr;
    }
    QUORVEL_LOG_INFO("SDR: " + takenBy + " took the dongle from " + name);
    if (!told) return;
    try {
        told(takenBy);
    } catch (const std::exception& e) {
        QUORVEL_LOG_ERROR(std::string("Telling ") + name + " that the dongle was taken failed: " + e.what());
    } catch (...) {
        QUORVEL_LOG_ERROR("Telling " + name + " that the dongle was taken failed");
    }
}

std::string RTLSDRDevice::holderName() const {
    std::lock_guard holder(m_holderMutex);
    // The mode decides which name counts. requestMode stores the name before the mode and
    // releaseMode clears it after, so an owner is not shown without its name.
    return m_ownerMode.load() != SDRDeviceMode::Idle ? m_ownerName : m_unownedName;
}

RTLSDRActivity RTLSDRDevice::activity() const {
    const double focusHz = m_scanFocusHz.load();
    // A scan focus counts only under an owner, and then hides both the tuned centre and the
    // streaming state.
    if (m_ownerMode.load() != SDRDeviceMode::Idle && !std::isnan(focusHz)) return {holderName(), focusHz, "scanning"};
    return {holderName(), m_centerHz.load(), m_streaming.load() ? "streaming" : "idle"};
}

double RTLSDRDevice::scanGainDb() const {
    // A dongle that lists no steps is asked for the gain itself.
    double best = kScanGainDb;
    bool found = false;
    for (double gainDb : m_info.gains) {
        // best starts at the target itself, at distance 0, so the first step must be taken
        // unconditionally. With steps 20.0, 28.0 and 33.0 the distances are 9.7, 1.7 and 3.3,
        // giving 28.0; on a tie the earlier step stays.
        if (!found || std::fabs(gainDb - kScanGainDb) < std::fabs(best - kScanGainDb)) best = gainDb;
        found = true;
    }
    return best;
}

bool RTLSDRDevice::requestMode(SDRDeviceMode mode, const std::string& holder) {
    if (refusedOnStreamThread("requestMode")) return false;
    std::lock_guard device(m_deviceMutex);
    if (!m_connected.load()) return false;
    const SDRDeviceMode old = m_ownerMode.load();
    const std::string name = holder.empty() ? std::string(sdrDeviceModeName(mode)) : holder;
    if (old != SDRDeviceMode::Idle) {
        QUORVEL_LOG_WARN("SDR busy: " + holderName() + " holds the dongle; " + name + " refused");
        return false;
    }
    // Asking for Idle while Idle succeeds without touching the stream, the tuning or an unowned
    // claim.
    if (mode == SDRDeviceMode::Idle) return true;

    // Must be taken before the stream is stopped, or streaming would be saved as false. old is
    // Idle here, so releaseMode returns to Idle.
    SavedTuning saved{m_centerHz.load(), m_sampleRate.load(), m_demodMode.load(), m_gainDb, m_manualGain.load(),
                      m_streaming.load(), old};
    if (m_streaming.load()) stopStreaming();

    bool ok = true;
    switch (mode) {
    case SDRDeviceMode::ADSBTracking:
        setSampleRate(2000000);
        // Only this tune can refuse the mode; the other cases leave ok true.
        ok = setFrequency(1090e6);
        if (ok) {
            setDemodMode(DemodMode::Raw);
            setGain(49.6);
        }
        break;
    // Frequency and gain stay as they were; the owner tunes for itself.
    case SDRDeviceMode::DVBTView:
        setSampleRate(2048000);
        setDemodMode(DemodMode::Raw);
        break;
    case SDRDeviceMode::DVBTScan:
        setSampleRate(2048000);
        setDemodMode(DemodMode::Raw);
        // Automatic gain would set each step's level by what that step
        // hears, and a floor met at one step would not hold at the next.
        m_scanGainHeld = setGain(scanGainDb());
        if (!m_scanGainHeld)
            QUORVEL_LOG_WARN(name + " could not fix the tuner gain: each channel is read against its own floor "
                                    "only, none against the floor of another");
        break;
    default: break;
    }

    if (!ok) {
        // The tuner cannot serve this mode: put everything back as it was.
        QUORVEL_LOG_WARN(std::string("Device mode ") + sdrDeviceModeName(mode) +
                         " refused: the tuner cannot tune to it");
        // No claim has been touched yet, so a feature using the dongle without a mode keeps it,
        // and its stream restarts.
        restoreTuning(saved);
        if (saved.streaming) startStreaming();
        return false;
    }

    bool inUse = false;
    {
        std::lock_guard holderLock(m_holderMutex);
        inUse = m_unownedUser != nullptr;
        m_ownerName = name;
    }
    if (inUse) {
        // Its stream ends here and is not given back; its sound is its own
        // to end (on the GUI thread, which the audio output belongs to).
        takeFromUnownedUser(name);
        saved.streaming = false;
    }
    m_saved = saved;
    // Cleared before the mode is stored: activity() takes no device lock and would otherwise show
    // a leftover channel as being scanned by the new owner.
    m_scanFocusHz.store(std::numeric_limits<double>::quiet_NaN());
    m_ownerMode.store(mode);
    QUORVEL_LOG_INFO(std::string("Device mode: ") + sdrDeviceModeName(old) + " -> " + sdrDeviceModeName(mode));
    noteActivity();
    return true;
}

// Writes to the library directly instead of through the setters, and updates the stored values
// even when no dongle is open. Call it with streaming stopped, as both callers do.
void RTLSDRDevice::restoreTuning(const SavedTuning& saved) {
    if (m_handle) {
        m_api->setSampleRate(m_handle, saved.rateSps);
        // The dongle gets whole hertz; m_centerHz keeps the fraction.
        m_api->setCenterFreq(m_handle, static_cast<uint32_t>(saved.centerHz));
    }
    m_sampleRate.store(saved.rateSps);
    m_centerHz.store(saved.centerHz);
    m_gainDb = saved.gainDb;
    m_demodMode.store(saved.demod);
    // The gain mode the user had, not one read from the gain's value.
    m_manualGain.store(saved.manualGain);
    if (m_handle) {
        if (saved.manualGain) {
            // Manual mode goes first, then the gain in tenths of a dB: 49.6 becomes 496. Under
            // automatic gain the saved value is only stored, not sent.
            m_api->setTunerGainMode(m_handle, 1);
            m_api->setTunerGain(m_handle, static_cast<int>(saved.gainDb * 10.0));
        } else {
            m_api->setTunerGainMode(m_handle, 0);
        }
    }
}

void RTLSDRDevice::releaseMode() {
    if (refusedOnStreamThread("releaseMode")) return;
    std::lock_guard device(m_deviceMutex);
    if (m_ownerMode.load() == SDRDeviceMode::Idle) return;
    // The owner's stream must end before the rate and centre change under it.
    if (m_streaming.load()) stopStreaming();
    const SavedTuning saved = m_saved;
    restoreTuning(saved);
    const SDRDeviceMode old = m_ownerMode.exchange(saved.owner);
    m_scanGainHeld = true;
    m_scanFocusHz.store(std::numeric_limits<double>::quiet_NaN());
    {
        std::lock_guard holder(m_holderMutex);
        m_ownerName.clear();
    }
    QUORVEL_LOG_INFO(std::string("Device mode released: ") + sdrDeviceModeName(old) + " -> " +
                         sdrDeviceModeName(saved.owner) + " (restored " + rtlSdrMhzText(saved.centerHz) + " MHz)");
    // False when the mode was taken from an unowned user, so that user's stream does not come
    // back.
    if (saved.streaming) startStreaming();
    // Last, so the report shows the restored centre and whether the stream is running again.
    noteActivity();
}

}  // namespace QELTQuorvel
