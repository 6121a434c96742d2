// The ADS-B receiver: owner mode, IQ callback, pending messages and drain.
#include "tovrin.adsb.receiver.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.device.rtlsdr.h"

#include <utility>

namespace QELTQuorvel {

ADSBReceiver::ADSBReceiver(RTLSDRDevice* device, QObject* parent, ADSBDecoder::ClockUs clock)
    : QObject(parent), m_device(device), m_decoder(std::move(clock)), m_magnitudeTable(65536) {
    qRegisterMetaType<ADSBMessage>("QELTQuorvel::ADSBMessage");
    ADSBDecoder::fillMagnitudeTable(m_magnitudeTable.data());
    QUORVEL_LOG(LogLevel::INFO, "adsb", "ADS-B 1090 MHz receiver initialized");
}

ADSBReceiver::~ADSBReceiver() { stop(); }

bool ADSBReceiver::start() {
    if (m_running.load()) return true;
    if (!m_device || !m_device->isConnected()) return false;
    if (!m_device->requestMode(SDRDeviceMode::ADSBTracking)) {
        QUORVEL_LOG(LogLevel::ERROR, "adsb", "Failed to acquire SDR for ADS-B tracking" + sdrHeldBySuffix(*m_device));
        return false;
    }
    // A new session shares no burst with the last: the streaming thread is
    // not running yet, so the decoder is this thread's until it starts.
    m_decoder.resetStream();
    m_tunedHz = 0;
    const uint64_t run = ++m_runs;
    m_device->setIQCallback([this](const IQSamples& block) { processIQBlock(block); }, this,
                            [this, run](const std::string& reason) {
                                postToThread(this, [this, run, reason = QString::fromStdString(reason)] {
                                    onStreamEnded(run, reason);
                                });
                            });
    if (!m_device->startStreaming()) {
        QUORVEL_LOG(LogLevel::ERROR, "adsb", "Failed to start SDR streaming for ADS-B");
        // Take the callback out again: it points at this receiver, which may
        // be gone by the time another feature starts the stream.
        m_device->setIQCallback({});
        m_device->releaseMode();
        return false;
    }
    m_running.store(true);
    QUORVEL_LOG(LogLevel::INFO, "adsb", "ADS-B receiver started at 1090 MHz");
    return true;
}

void ADSBReceiver::stop() {
    if (!m_running.exchange(false)) return;
    if (m_device) {
        m_device->stopStreaming();  // joins the streaming thread: no callback runs after
        m_device->setIQCallback({});
        m_device->releaseMode();
    }
    // The streaming thread has ended: the decoder is this thread's again.
    m_decoder.resetStream();
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pendingMessages.clear();
    }
    QUORVEL_LOG(LogLevel::INFO, "adsb",
                "ADS-B receiver stopped | Total: " + std::to_string(m_totalPreambles.load()) +
                    " Valid: " + std::to_string(m_validMessages.load()));
}

void ADSBReceiver::onStreamEnded(uint64_t run, const QString& reason) {
    if (run != m_runs || !m_running.load()) return;
    QUORVEL_LOG(LogLevel::WARN, "adsb", "ADS-B tracking stopped: the SDR stream ended (" + reason.toStdString() + ")");
    stop();
    emit streamEnded(reason);
}

void ADSBReceiver::processIQBlock(const IQSamples& block) {
    if (!m_running.load()) return;
    if (block.data.size() < 4) return;
    // A retune (another frequency or rate) starts another stream: what the
    // decoder holds of the old one must not come out in it.
    if (block.centerFreqHz != m_tunedHz || block.sampleRate != m_tunedRate) {
        if (m_tunedHz != 0) m_decoder.resetStream();
        m_tunedHz = block.centerFreqHz;
        m_tunedRate = block.sampleRate;
    }
    ADSBDecoder::toMagnitudes(block.data.data(), block.data.size(), m_magnitudeTable.data(), m_magnitudes);
    // Frames are timed by the sample clock: the wall clock may be set at any
    // moment, and a frame stamped by it would then pair, order and age wrong.
    detectMessages(m_magnitudes, block.sampleClockUs, block.data.data());
}

void ADSBReceiver::detectMessages(const std::vector<uint16_t>& magnitudes, int64_t blockTimestampUs,
                                  const uint8_t* iq) {
    const uint64_t preambles =
        m_decoder.scanStream(magnitudes.data(), magnitudes.size(), blockTimestampUs, [this](ADSBMessage&& msg) {
            m_validMessages.fetch_add(1);
            {
                std::lock_guard<std::mutex> lock(m_pendingMutex);
                if (m_pendingMessages.size() >= kMaxPendingMessages) {
                    m_droppedMessages.fetch_add(1);
                    return;
                }
                m_pendingMessages.push_back(std::move(msg));
            }
            bool expected = false;
            if (m_drainScheduled.compare_exchange_strong(expected, true))
                postToThread(this, [this] { drainDecodedMessages(); });
        }, iq);
    m_totalPreambles.fetch_add(preambles);
}

void ADSBReceiver::drainDecodedMessages() {
    // Cleared first: a message appended while this batch is emitted schedules
    // the next drain.
    m_drainScheduled.store(false);
    std::vector<ADSBMessage> batch;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        batch.swap(m_pendingMessages);
    }
    for (const auto& msg : batch) emit messageDecoded(msg);
}

size_t ADSBReceiver::pendingCount() const {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_pendingMessages.size();
}

}  // namespace QELTQuorvel
