// A small HTTP/1.1 server on 127.0.0.1 for tests of web clients: each GET
// is recorded (path and headers) and answered by a handler with a status
// and a body, after being held until released, or never. One request per
// connection ("Connection: close"). GUI thread only; runs on the event loop.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace QELTQuorvel::Testing {

// Serves canned HTTP answers on a loopback port and remembers what was asked. A new connection
// gets its own buffer; once the blank line ending the headers arrives, the request is parsed,
// recorded and passed to the handler. The handler's response is either sent at once or parked in
// m_held until releaseHeld() picks it by path. All of this runs in socket signals, so the event
// loop must turn between a client's call and a check of requests() or heldCount().
class LoopbackHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;  // as sent, percent-encoding kept
        QMap<QByteArray, QByteArray> headers;  // names lower-cased
    };
    struct Response {
        int status = 200;
        QByteArray body;
        bool hold = false;  // kept until releaseHeld(); never answered without it
    };
    using Handler = std::function<Response(const Request&)>;

    explicit LoopbackHttpServer(Handler handler) : m_handler(std::move(handler)) {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) accept(socket);
        });
        // Port 0 lets the system choose a free port, which baseUrl() reads back; check
        // isListening() before using that URL.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    ~LoopbackHttpServer() {
        m_server.close();
        for (auto& held : m_held)
            if (held.socket) held.socket->abort();
    }

    bool isListening() const { return m_server.isListening(); }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    const std::vector<Request>& requests() const { return m_requests; }
    int requestsFor(const QByteArray& path) const {
        int n = 0;
        for (const Request& r : m_requests) n += r.path == path;
        return n;
    }
    // Counts parked entries, including those whose client has since gone; only releaseHeld()
    // removes them.
    size_t heldCount() const { return m_held.size(); }

    // Answers every held request whose path starts with `prefix`.
    void releaseHeld(const QByteArray& prefix = {}) {
        std::vector<Held> still;
        for (Held& held : m_held) {
            if (!held.path.startsWith(prefix)) {
                still.push_back(held);
                continue;
            }
            if (held.socket) send(held.socket, held.response);
        }
        m_held.swap(still);
    }

private:
    struct Held {
        // Becomes null when the socket is deleted after a disconnect, so a late release skips it.
        QPointer<QTcpSocket> socket;
        QByteArray path;
        Response response;
    };

    void accept(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // The headers may come in several pieces, so the buffer grows until their end is seen.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            buffer->clear();
            Request request;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (qsizetype k = 1; k < lines.size(); ++k) {
                const qsizetype colon = lines[k].indexOf(':');
                if (colon > 0) request.headers[lines[k].left(colon).trimmed().toLower()] = lines[k].mid(colon + 1).trimmed();
            }
            // Recorded before the handler runs, so a handler calling requestsFor() already counts
            // this request: 1 on the first.
            m_requests.push_back(request);
            const Response response = m_handler(request);
            if (response.hold) m_held.push_back({socket, request.path, response});
            else send(socket, response);
        });
    }

    static void send(QTcpSocket* socket, const Response& response) {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
        out += "Content-Type: application/json\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += response.body;
        socket->write(out);
        // Closes only after the pending bytes are written.
        socket->disconnectFromHost();
    }

    Handler m_handler;
    QTcpServer m_server;
    std::vector<Request> m_requests;
    std::vector<Held> m_held;
};

}  // namespace QELTQuorvel::Testing
