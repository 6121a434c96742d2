// The main window's instrument worker thread.
#include "tovrin.main.instrument.worker.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"

#include <QThread>

#include <exception>

namespace QELTQuorvel {

namespace {
const std::string kWorkerModule = "instruments";
}  // namespace

InstrumentWorker::InstrumentWorker() {
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("instrument-worker"));
    m_context = new QObject();
    m_context->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    announceThreadEnd(m_thread);
    m_thread->start();
}

InstrumentWorker::~InstrumentWorker() {
    stop();
    delete m_thread;
}

bool InstrumentWorker::post(std::function<void()> job) {
    if (m_stopped) return false;
    return postToThread(m_context, [job = std::move(job)] {
        // One failing job never ends the thread nor the jobs after it.
        try {
            job();
        } catch (const std::exception& e) {
            QUORVEL_LOG(LogLevel::ERROR, kWorkerModule, std::string("Instrument job failed: ") + e.what());
        } catch (...) {
            QUORVEL_LOG(LogLevel::ERROR, kWorkerModule, "Instrument job failed");
        }
    });
}

void InstrumentWorker::stop() {
    if (m_stopped) return;
    m_stopped = true;
    // quit() ends the loop after the job in progress; the jobs behind it
    // are dropped with the context.
    m_thread->quit();
    waitForThreadEnd(m_thread);
}

}  // namespace QELTQuorvel
