// Headless check program: drives one serial instrument driver against one
// port and prints one JSON line per sweep on standard output, for black-box
// tests against emulated instruments. Not installed.
//
//   serial-driver-probe --driver tinysa --port /tmp/qelt-pty-x/ttyQELTxdev
//                       [--baud 115200] [--sweeps 1] [--interval-ms 500]
//                       [--timeout-ms 10000] [--range START_HZ STOP_HZ]
//                       [--points N] [--rbw HZ]
//   serial-driver-probe --list-ports     (honours QELT_SERIAL_PORTS)
//
// Exit status: 0 done, 1 bad arguments, 2 connect failed, 3 time-out.
#include "tovrin.device.ports.h"
#include "tovrin.device.tinyrsa.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

using namespace QELTQuorvel;

namespace {

// The initial values apply when an option is absent. Zero in points or rbwHz means "leave the
// instrument's own setting alone", while hasRange is a separate flag, so a given range is passed
// on whatever its numbers are.
struct Options {
    QString driver;
    QString port;
    uint32_t baud = 115200;
    int sweeps = 1;
    uint32_t intervalMs = 500;
    int timeoutMs = 10000;
    bool hasRange = false;
    double startHz = 0;
    double stopHz = 0;
    uint32_t points = 0;
    double rbwHz = 0;
};

// The flush matters because stdout is fully buffered when it is a pipe: without it a test reading
// the output would not see a line until the buffer filled or the program ended.
void printLine(const QJsonObject& object) {
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QJsonObject sweepToJson(const SweepData& s) {
    QJsonArray powers;
    for (double p : s.powersDbm) powers.append(p);
    // QJsonValue has no constructor for unsigned integers, so the integer fields are cast to
    // qint64. A power that is not finite comes out as null, as JSON has no such number.
    return QJsonObject{{"device", QString::fromStdString(s.deviceName)},
                       {"timestampUs", static_cast<qint64>(s.timestamp)},
                       {"startHz", s.startFreqHz},
                       {"stopHz", s.stopFreqHz},
                       {"rbwHz", s.rbwHz},
                       {"points", static_cast<qint64>(s.numPoints)},
                       {"peakHz", s.peakFreqHz},
                       {"peakDbm", s.peakPowerDbm},
                       {"noiseFloorDbm", s.noiseFloorDbm},
                       {"powersDbm", powers}};
}

int listPorts() {
    for (const SerialPortEntry& p : makeSerialPortEnumerator()->availablePorts()) {
        // An absent id is written as null instead of being dropped, so every line has the same
        // keys.
        printLine(QJsonObject{{"portName", p.portName},
                              {"location", p.systemLocation},
                              {"description", p.description},
                              {"manufacturer", p.manufacturer},
                              {"serialNumber", p.serialNumber},
                              {"vendorId", p.hasVendorId ? QJsonValue(p.vendorId) : QJsonValue()},
                              {"productId", p.hasProductId ? QJsonValue(p.productId) : QJsonValue()}});
    }
    return 0;
}

// Counts delivered lines and lets main wait for enough of them.
class LineCounter {
public:
    void add() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
        }
        // Notifying after the lock is released spares the woken thread from blocking on the mutex
        // at once.
        m_cv.notify_all();
    }
    // The limit covers the whole run, not each sweep: 5 sweeps with 10000 ms must all arrive
    // within those 10 seconds. The condition is tested before sleeping, so lines counted earlier
    // are not missed.
    bool waitFor(int count, int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_count >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
};

int runTinySA(const Options& o) {
    TinyRSADevice device;
    if (!device.connect(o.port.toStdString(), o.baud)) {
        std::fprintf(stderr, "connect failed on %s\n", qPrintable(o.port));
        return 2;
    }
    if (o.points > 0) device.setSweepPoints(o.points);
    if (o.hasRange) device.setSweepRange(o.startHz, o.stopHz);
    if (o.rbwHz > 0) device.setRBW(o.rbwHz);

    LineCounter counter;
    std::mutex printMutex;
    int printed = 0;
    // The callback refers to locals that are destroyed before device, so sweeping has to be
    // stopped before this function returns.
    device.setSweepCallback([&](const SweepData& s) {
        std::lock_guard<std::mutex> lock(printMutex);
        // Sweeps may still arrive between the last wanted one and the stop; they are dropped here.
        // With --sweeps 2, the third call finds printed at 2 and prints nothing.
        if (printed >= o.sweeps) return;
        ++printed;
        printLine(sweepToJson(s));
        counter.add();
    });
    device.startContinuousSweep(o.intervalMs);
    // This blocks the main thread without running an event loop. The result is kept before
    // stopping, so a late sweep cannot change the exit status.
    const bool done = counter.waitFor(o.sweeps, o.timeoutMs);
    device.stopContinuousSweep();
    device.disconnect();
    if (!done) {
        std::fprintf(stderr, "time-out: fewer than %d sweeps\n", o.sweeps);
        return 3;
    }
    return 0;
}

// The returned int becomes the exit status. The message in main names the accepted drivers by hand
// and must be kept in step with this table.
const std::map<QString, std::function<int(const Options&)>> kDrivers = {
    {"tinysa", runTinySA},
};

bool parse(const QStringList& args, Options* o, bool* list) {
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Moves the loop's own index, so a value is not read again as an option. When no value is
        // left, it returns false and the chain below falls through to the final else, which
        // rejects the command line.
        auto next = [&](QString* out) {
            if (i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        QString v, w;
        bool ok = true;
        if (a == "--list-ports") *list = true;
        else if (a == "--driver" && next(&v)) o->driver = v;
        else if (a == "--port" && next(&v)) o->port = v;
        else if (a == "--baud" && next(&v)) o->baud = v.toUInt(&ok);
        else if (a == "--sweeps" && next(&v)) o->sweeps = v.toInt(&ok);
        else if (a == "--interval-ms" && next(&v)) o->intervalMs = v.toUInt(&ok);
        else if (a == "--timeout-ms" && next(&v)) o->timeoutMs = v.toInt(&ok);
        else if (a == "--points" && next(&v)) o->points = v.toUInt(&ok);
        else if (a == "--rbw" && next(&v)) o->rbwHz = v.toDouble(&ok);
        else if (a == "--range" && next(&v) && next(&w)) {
            // The second conversion needs its own flag, or "--range abc 100" would pass because
            // the good stop value overwrote the failure.
            bool ok2 = false;
            o->startHz = v.toDouble(&ok);
            o->stopHz = w.toDouble(&ok2);
            ok = ok && ok2;
            o->hasRange = true;
        } else return false;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options;
    bool list = false;
    if (!parse(app.arguments(), &options, &list)) {
        std::fprintf(stderr, "usage: see the top of serial-driver-probe.cpp\n");
        return 1;
    }
    // Handled before the checks below, so listing needs neither --driver nor --port.
    if (list) return listPorts();
    const auto driver = kDrivers.find(options.driver);
    if (driver == kDrivers.end() || options.port.isEmpty() || options.sweeps < 1) {
        std::fprintf(stderr, "need --driver (tinysa) and --port, and --sweeps of at least 1\n");
        return 1;
    }
    return driver->second(options);
}
