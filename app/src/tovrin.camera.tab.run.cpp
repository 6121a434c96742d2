// A camera tab's capture run behind a gate.
#include "tovrin.camera.tab.run.h"

namespace QELTQuorvel {

bool CameraTabRun::start(CameraBackend& backend, int index, bool fallBackToDefault, QObject* context,
                         FrameHandler onFrame, LostHandler onLost) {
    auto gate = std::make_shared<Gate>();
    auto source = backend.createSource();
    auto frameCallback = [gate, onFrame = std::move(onFrame)](const QImage& frame) {
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (gate->open) onFrame(frame);
    };
    // While the gate is open the tab, and so `context`, still exists.
    auto endCallback = [gate, context, onLost = std::move(onLost)](const QString& reason) {
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (!gate->open) return;
        QMetaObject::invokeMethod(
            context,
            [gate, onLost, reason] {
                // Queued: the run may have ended since the report.
                if (gate->open) onLost(reason);
            },
            Qt::QueuedConnection);
    };
    if (!source->start(index, fallBackToDefault, frameCallback, endCallback)) {
        m_lastError = source->lastError();
        return false;
    }
    m_gate = std::move(gate);
    m_source = std::move(source);
    return true;
}

void CameraTabRun::end() {
    if (m_gate) {
        std::lock_guard<std::mutex> lock(m_gate->mutex);
        m_gate->open = false;
    }
    if (m_source) m_source->stop();
    m_source.reset();
    m_gate.reset();
}

}  // namespace QELTQuorvel
