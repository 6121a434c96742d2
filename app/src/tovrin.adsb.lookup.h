// Enriches tracked aircraft from an aircraft registry web service: one GET
// per address for registration, type, owner and country (classified and
// cached per address), and one per callsign for the flight's airports.
// The service's base URL is the configuration key "spec.adsb.lookup.url".
#pragma once

#include "tovrin.adsb.lookup.reply.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <mutex>
#include <unordered_map>

class QNetworkAccessManager;
class QNetworkReply;

namespace QELTQuorvel {

// GUI thread only: the lookups are called there and the replies finish
// there. Nothing blocks; every answer comes by signal. Replies still in
// flight die with the service (their manager is its child), so no signal
// comes after destruction.
class ADSBLookupService : public QObject {
    Q_OBJECT
public:
    static constexpr char kUserAgent[] = "QELT-QuorvelTovrin/1.2.0 (Tactical Trovner)";
    static constexpr char kBaseUrlKey[] = "spec.adsb.lookup.url";
    static constexpr char kDefaultBaseUrl[] = "https://hexdb.io";
    // A registry that stalls must not leave a selection waiting for ever.
    static constexpr int kRequestTimeoutMs = 10000;
    // An aircraft or route answer is a few hundred bytes; anything this big
    // is not one and is refused as a server error.
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;

    // baseUrl: scheme and host (and an optional path prefix) of the
    // registry; empty takes configuredBaseUrl(). timeoutMs: per request.
    explicit ADSBLookupService(QObject* parent = nullptr, QUrl baseUrl = {}, int timeoutMs = kRequestTimeoutMs);
    ~ADSBLookupService() override;

    // The configured base URL; the default when the key is unset, or when it
    // is not an http(s) URL with a host (said in a WARN). Any thread.
    static QUrl configuredBaseUrl();

    QUrl baseUrl() const { return m_baseUrl; }
    // The registry's host, shown beside "Aircraft Intel".
    QString serviceName() const { return m_baseUrl.host(); }

    // A cached address answers at once through aircraftDataReady (emitted
    // with the cache unlocked, so a receiver may look up again); otherwise a
    // request goes out. Answers and "not found" are cached; transport and
    // server errors are not, so the next selection asks again.
    void lookupAircraft(uint32_t icao);
    // Asks for the route of a decoded callsign. Returns false, sending
    // nothing, when the callsign is not 2 to 8 letters and digits once
    // trimmed (see routeCallsign). Never cached.
    bool lookupRoute(const QString& callsign);

    int classifyAircraft(const AircraftIntel& intel) const { return classifyAircraftIntel(intel); }
    size_t cacheSize() const;

signals:
    void aircraftDataReady(uint32_t icaoAddress, QELTQuorvel::AircraftIntel intel);
    // callsign: trimmed, as routeCallsign gave it.
    void routeDataReady(QString callsign, QString origin, QString destination);
    // A transport or server error, a time-out or an oversized answer.
    void lookupFailed(uint32_t icaoAddress, QString error);

private slots:
    void onAircraftReplyFinished(QNetworkReply* reply);
    void onRouteReplyFinished(QNetworkReply* reply);

private:
    // Sends GET base + path with the User-Agent and the time-out; an answer
    // growing past kMaxAnswerBytes is aborted and marked.
    QNetworkReply* get(const QString& path);
    // The reply's failure in words, or empty for an answer to read.
    static QString failureText(QNetworkReply* reply, int timeoutMs);

    QNetworkAccessManager* m_manager;
    QUrl m_baseUrl;
    int m_timeoutMs;
    mutable std::mutex m_cacheMutex;
    std::unordered_map<uint32_t, AircraftIntel> m_cache;
};

}  // namespace QELTQuorvel
