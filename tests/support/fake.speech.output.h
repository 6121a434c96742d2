// A speech output that records every request instead of starting a process.
// Any thread. `result` is what speak() answers (Started unless a test wants
// to see a busy or failed speaker).
#pragma once

#include "tovrin.audio.speech.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace QELTQuorvel::test {

class FakeSpeechOutput : public SpeechOutput {
public:
    SpeechStart speak(const SpeechRequest& request) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        return result.load();
    }

    std::vector<SpeechRequest> requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    QStringList texts() const {
        QStringList out;
        for (const SpeechRequest& r : requests()) out << r.text;
        return out;
    }

    std::atomic<SpeechStart> result{SpeechStart::Started};

private:
    mutable std::mutex m_mutex;
    std::vector<SpeechRequest> m_requests;
};

}  // namespace QELTQuorvel::test
