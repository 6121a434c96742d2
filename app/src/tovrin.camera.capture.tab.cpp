// A camera tab's capture run: start, hand-off and end.
#include "tovrin.camera.capture.tab.h"

#include "quorvel.thread.post.qt.h"

namespace QELTQuorvel {

bool CameraTabRun::start(CameraBackend& backend, QObject* tab, int index, bool fallBackToDefault,
                                bool autoExposureAndFocus, FrameHandler onFrame, LostHandler onLost) {
    auto target = std::make_shared<Target>();
    auto source = backend.createSource();
    if (autoExposureAndFocus) source->setAutoExposureAndFocus(true);
    auto frame = [target, onFrame = std::move(onFrame)](const QImage& picture) {
        std::lock_guard<std::mutex> lock(target->mutex);
        if (target->attached) onFrame(picture);
    };
    auto end = [target, tab, onLost = std::move(onLost)](const QString& reason) {
        std::lock_guard<std::mutex> lock(target->mutex);
        if (!target->attached) return;
        postToThread(tab, [target, onLost, reason] {
            // Queued: the run may have ended since the report.
            if (target->attached) onLost(reason);
        });
    };
    if (!source->start(index, fallBackToDefault, frame, end)) {
        m_lastError = source->lastError();
        return false;
    }
    m_lastError.clear();
    m_target = std::move(target);
    m_source = std::move(source);
    return true;
}

void CameraTabRun::end() {
    if (m_target) {
        std::lock_guard<std::mutex> lock(m_target->mutex);
        m_target->attached = false;
    }
    if (m_source) m_source->stop();
    m_source.reset();
    m_target.reset();
}

}  // namespace QELTQuorvel
