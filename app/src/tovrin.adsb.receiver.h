// The ADS-B receiver: holds the RTL-SDR in its ADS-B owner mode, decodes
// Mode S frames on the streaming thread and hands the messages to the GUI
// thread in batches, one queued drain at a time.
#pragma once

#include "tovrin.adsb.decoder.h"

#include <QMetaType>
#include <QObject>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace QELTQuorvel {

class RTLSDRDevice;
struct IQSamples;

// Lives on the GUI thread. start() and stop() belong to that thread and
// block on the dongle (stop waits for the streaming thread to end, about
// one block). processIQBlock and detectMessages run on the streaming thread
// (tests may call them from any one thread). The counters may be read from
// any thread.
class ADSBReceiver : public QObject {
    Q_OBJECT
public:
    // Messages waiting for the GUI thread beyond this are dropped and counted:
    // a GUI blocked for a few seconds must not grow memory without bound.
    static constexpr size_t kMaxPendingMessages = 1024;

    // device: not owned, may be null (start then fails). clock: the
    // decoder's CPR clock, the monotonic sample clock when empty.
    explicit ADSBReceiver(RTLSDRDevice* device, QObject* parent = nullptr, ADSBDecoder::ClockUs clock = {});
    ~ADSBReceiver() override;

    // True when decoding (also when it already was). A start begins a new
    // stream: nothing the decoder held from before comes out, and no address
    // or position half of before vouches or pairs. False, without a
    // message, for a missing or unconnected dongle; false, logged, when the
    // dongle refuses the ADS-B mode or will not stream.
    bool start();
    // Stops streaming, gives the dongle back and discards undelivered
    // messages and what the decoder holds. Does nothing when not running.
    // A stream that ends by itself (its reads failed) is stopped so, then
    // streamEnded says why: a start whose stream dies at once included.
    void stop();
    bool isRunning() const { return m_running.load(); }

    // The IQ callback: ignored unless running. Frames are stamped by the
    // block's sample clock (IQSamples::sampleClockUs), never by its wall
    // time. A block tuned elsewhere than the last (frequency or rate) starts
    // the decoder's stream afresh (ADSBDecoder::resetStream).
    void processIQBlock(const IQSamples& block);
    // Searches one block of magnitudes and queues what it decodes. A block
    // stamped where the previous one ended continues it: a frame across the
    // boundary is decoded once (see ADSBDecoder::scanStream). iq: the
    // block's I/Q bytes the magnitudes came from, or null (see ADSBDecoder::scan).
    void detectMessages(const std::vector<uint16_t>& magnitudes, int64_t blockTimestampUs,
                        const uint8_t* iq = nullptr);

    uint64_t totalPreambles() const { return m_totalPreambles.load(); }
    uint64_t validMessages() const { return m_validMessages.load(); }
    uint64_t droppedMessages() const { return m_droppedMessages.load(); }
    size_t pendingCount() const;

public slots:
    // GUI thread, queued by the streaming thread.
    void drainDecodedMessages();

signals:
    void messageDecoded(QELTQuorvel::ADSBMessage msg);
    // GUI thread, once per run whose stream ended by itself, after stop():
    // reason is the dongle's (RTLSDRDevice::lastError()).
    void streamEnded(QString reason);

private:
    // GUI thread: the stream of run number `run` ended by itself.
    void onStreamEnded(uint64_t run, const QString& reason);

    RTLSDRDevice* m_device;
    uint64_t m_runs = 0;  // GUI thread: counts starts, so a late word of an old run ends no newer one
    ADSBDecoder m_decoder;  // streaming thread only (start and stop reset it while it runs none)
    double m_tunedHz = 0;       // streaming thread: the last block's tuning
    uint32_t m_tunedRate = 0;
    std::atomic<bool> m_running{false};
    std::vector<uint16_t> m_magnitudeTable;
    std::vector<uint16_t> m_magnitudes;  // reused from block to block

    mutable std::mutex m_pendingMutex;
    std::vector<ADSBMessage> m_pendingMessages;
    std::atomic<bool> m_drainScheduled{false};

    std::atomic<uint64_t> m_totalPreambles{0};
    std::atomic<uint64_t> m_validMessages{0};
    std::atomic<uint64_t> m_droppedMessages{0};
};

}  // namespace QELTQuorvel

Q_DECLARE_METATYPE(QELTQuorvel::ADSBMessage)
