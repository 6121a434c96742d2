// Aircraft registry lookups: requests, time-outs, the answer cache.
#include "tovrin.adsb.lookup.h"

#include "quorvel.config.manager.h"
#include "quorvel.logging.engine.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace QELTQuorvel {

namespace {

constexpr char kModule[] = "adsb-intel";
// Marks a reply that was aborted for its size. Such an abort and a time-out both end as
// OperationCanceledError, and failureText tells them apart by this mark.
constexpr char kTooLargeProperty[] = "qeltAnswerTooLarge";

bool usableBaseUrl(const QUrl& url) {
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
           !url.host().isEmpty();
}

}  // namespace

// An unusable base URL falls back to the configured one. A time-out of zero or less falls back to
// the default, because Qt takes a transfer time-out of 0 as none at all and a silent server would
// then leave the request open.
ADSBLookupService::ADSBLookupService(QObject* parent, QUrl baseUrl, int timeoutMs)
    : QObject(parent),
      m_manager(new QNetworkAccessManager(this)),
      m_baseUrl(usableBaseUrl(baseUrl) ? baseUrl : configuredBaseUrl()),
      m_timeoutMs(timeoutMs > 0 ? timeoutMs : kRequestTimeoutMs) {
    // Registered so that values of these types can be carried by queued signal connections.
    qRegisterMetaType<AircraftIntel>("QELTQuorvel::AircraftIntel");
    qRegisterMetaType<QNetworkReply*>("QNetworkReply*");
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Aircraft intelligence lookup service initialized (" + serviceName().toStdString() + ")");
}

ADSBLookupService::~ADSBLookupService() = default;

// An unset key gives the default without a word, while an unusable value is logged first. Strict
// mode rejects a malformed URL that QUrl would otherwise try to repair.
QUrl ADSBLookupService::configuredBaseUrl() {
    const std::string text = ConfigurationManager::instance().get(kBaseUrlKey, "");
    if (text.empty()) return QUrl(QString::fromLatin1(kDefaultBaseUrl));
    const QUrl url(QString::fromStdString(text).trimmed(), QUrl::StrictMode);
    if (usableBaseUrl(url)) return url;
    QUORVEL_LOG(LogLevel::WARN, kModule,
                std::string(kBaseUrlKey) + " is not an http(s) URL with a host: \"" + text + "\" | using " +
                    kDefaultBaseUrl);
    return QUrl(QString::fromLatin1(kDefaultBaseUrl));
}

size_t ADSBLookupService::cacheSize() const {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    return m_cache.size();
}

QNetworkReply* ADSBLookupService::get(const QString& path) {
    QUrl url = m_baseUrl;
    // Slashes at the end of the base path are removed, so a base path of "/v2/" joined with a path
    // that begins with a slash does not get two in a row.
    QString prefix = url.path();
    while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
    url.setPath(prefix + path, QUrl::TolerantMode);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(kUserAgent));
    request.setTransferTimeout(m_timeoutMs);
    QNetworkReply* reply = m_manager->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // The total is -1 while the length is unknown and then passes its test, so the bytes
        // received are checked as well. An announced length over the limit stops the transfer
        // early.
        if (received <= kMaxAnswerBytes && total <= kMaxAnswerBytes) return;
        if (reply->property(kTooLargeProperty).toBool()) return;
        // Must be set before abort, which emits finished at once: the finished handler runs inside
        // that call and reads this property through failureText.
        reply->setProperty(kTooLargeProperty, true);
        reply->abort();
    });
    return reply;
}

// Returns an empty text when there is an answer to use, and "not found" counts as one. Call it
// before readAll, since bytesAvailable is part of the size check and drops to 0 once the body is
// read.
QString ADSBLookupService::failureText(QNetworkReply* reply, int timeoutMs) {
    if (reply->property(kTooLargeProperty).toBool() || reply->bytesAvailable() > kMaxAnswerBytes)
        return QStringLiteral("answer larger than %1 KiB").arg(kMaxAnswerBytes / 1024);
    switch (reply->error()) {
    case QNetworkReply::NoError:
    case QNetworkReply::ContentNotFoundError: return {};
    // A time-out of 2500 ms reads "no answer within 2.5 s".
    case QNetworkReply::OperationCanceledError:
        // Only the transfer time-out cancels a reply here.
        return QStringLiteral("no answer within %1 s").arg(timeoutMs / 1000.0, 0, 'g', 3);
    default: return reply->errorString();
    }
}

// The record is copied under the lock and emitted after its release. A directly connected slot may
// call back into this service, and locking the same std::mutex again from there would hang. A
// cached answer reaches such slots before this method returns.
void ADSBLookupService::lookupAircraft(uint32_t icao) {
    std::optional<AircraftIntel> cached;
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        if (const auto it = m_cache.find(icao); it != m_cache.end()) cached = it->second;
    }
    if (cached) {
        emit aircraftDataReady(icao, *cached);
        return;
    }
    const QString hex = icaoHexText(icao);
    QNetworkReply* reply = get(aircraftRequestPath(icao));
    // Replies may finish in any order, so each one carries the address it was asked for.
    reply->setProperty("icao", icao);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onAircraftReplyFinished(reply); });
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Querying " + serviceName().toStdString() + " for ICAO " + hex.toStdString());
}

// True means only that a request was sent. The accepted form of the callsign travels with the
// reply and comes back in routeDataReady, where the panel compares it with its own.
bool ADSBLookupService::lookupRoute(const QString& callsign) {
    const std::optional<QString> accepted = routeCallsign(callsign);
    if (!accepted) return false;
    QNetworkReply* reply = get(routeRequestPath(*accepted));
    reply->setProperty("callsign", *accepted);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onRouteReplyFinished(reply); });
    return true;
}

void ADSBLookupService::onAircraftReplyFinished(QNetworkReply* reply) {
    // Deferred, because this runs inside a signal of the reply itself; the reply can still be read
    // below.
    reply->deleteLater();
    const uint32_t icao = reply->property("icao").toUInt();
    const QString hex = icaoHexText(icao);
    const QString failure = failureText(reply, m_timeoutMs);
    if (!failure.isEmpty()) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "Lookup failed for " + hex.toStdString() + ": " + failure.toStdString());
        emit lookupFailed(icao, failure);
        return;
    }
    // "Not found" is an answer: the registry does not know the address.
    const bool notFound = reply->error() == QNetworkReply::ContentNotFoundError;
    // For "not found" an empty body is parsed instead of the server's error page.
    const AircraftIntel intel = parseAircraftAnswer(icao, notFound ? QByteArray() : reply->readAll());
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        // "Not found" is stored too, so an unknown address is not asked for again, while failures
        // have returned above and are retried at the next lookup. The lock ends before the signal
        // below, for the reason given in lookupAircraft.
        m_cache[icao] = intel;
    }
    QUORVEL_LOG(LogLevel::INFO, kModule,
                (hex + QStringLiteral(" → ") + intel.registration + QLatin1Char(' ') + intel.type +
                 QStringLiteral(" (") + intel.registeredOwners + QStringLiteral(") [") + intel.modeSCountry +
                 QLatin1Char(']'))
                    .toStdString());
    emit aircraftDataReady(icao, intel);
}

void ADSBLookupService::onRouteReplyFinished(QNetworkReply* reply) {
    reply->deleteLater();
    const QString callsign = reply->property("callsign").toString();
    // Both tests are needed: failureText returns an empty text for "not found", which for a route
    // means there is nothing to show, and it alone catches an answer over the size limit. A failed
    // route lookup emits no signal.
    if (reply->error() != QNetworkReply::NoError || !failureText(reply, m_timeoutMs).isEmpty()) return;
    const RouteAirports route = parseRouteAnswer(reply->readAll());
    // One known airport is enough to report a route.
    if (route.origin.isEmpty() && route.destination.isEmpty()) return;
    emit routeDataReady(callsign, route.origin, route.destination);
    QUORVEL_LOG(LogLevel::INFO, kModule,
                (callsign + QStringLiteral(" route: ") + route.origin + QStringLiteral(" → ") + route.destination)
                    .toStdString());
}

}  // namespace QELTQuorvel
