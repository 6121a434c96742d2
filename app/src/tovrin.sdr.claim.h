// How the SDR tuner and the AM/FM radio power on: each claims the dongle
// for itself (taking it from the other, which is told), tunes it to what it
// shows, and starts the sound and the stream.
#pragma once

#include "quorvel.thread.post.qt.h"
#include "tovrin.device.rtlsdr.h"

#include <QString>

#include <functional>
#include <string>

namespace QELTQuorvel {

// GUI thread. Claims the dongle under name for tab (RTLSDRDevice::
// claimUnowned), then with the stream paused runs setUp (the tab's IQ
// callback and tuning) and starts audio output and streaming. Should
// another feature take the dongle later, tab->onDongleTaken(claim, its name)
// runs on the GUI thread (dropped when tab is gone). False, doing nothing,
// while an owner holds the dongle.
template <typename Tab>
bool claimDongleForPlayback(RTLSDRDevice& device, Tab* tab, const char* name, int claim,
                            const std::function<void()>& setUp) {
    return device.claimUnowned(
        tab, name,
        [tab, claim](const std::string& by) {
            postToThread(tab, [tab, claim, by = QString::fromStdString(by)] { tab->onDongleTaken(claim, by); });
        },
        [&] {
            device.stopStreaming();
            setUp();
            device.startAudioOutput();
            device.startStreaming();
        });
}

// GUI thread, in a tab's onDongleTaken: its sound ends, unless the feature
// that took the dongle is the other tab, which plays it now.
inline void stopSoundAfterDongleTaken(RTLSDRDevice& device) {
    if (device.ownerMode() != SDRDeviceMode::Idle || device.holderName().empty()) device.stopAudioOutput();
}

// GUI thread, in a tab's onStreamEnded: the stream the tab played ended by
// itself, so the tab gives back what it held of the dongle: the (ended)
// stream, the sound and its claim. While another feature holds the dongle
// nothing of it is touched.
template <typename Tab>
void endPlaybackAfterStreamEnded(RTLSDRDevice& device, Tab* tab) {
    device.useUnowned(
        [&device] {
            device.stopStreaming();
            device.stopAudioOutput();
        },
        tab);
    device.releaseUnowned(tab);
}

}  // namespace QELTQuorvel
