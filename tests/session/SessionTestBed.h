#pragma once

// What the session tests share: the local service with a directory, the endpoints and HTTP client
// that reach it, scripted copy and tunnel tools in a temporary directory, and the session itself.
#include "diagnostics/QMEnv.h"
#include "platform/HttpClient.h"
#include "platform/QMLogger.h"
#include "session/LoginSession.h"
#include "support/LocalService.h"
#include "support/ScriptedTools.h"
#include "support/TestFiles.h"
#include "tunnel/ConnectionManager.h"

#include <QDir>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(qm::ConnectionState)

namespace qm::test {

inline const QByteArray kConnected = "listen forward\nout Last login: Sat Dec 12 10:00:00 2026 from 127.0.0.1\\r\\n\n";
inline const QByteArray kRefused =
    "out Access denied\\r\\nFATAL ERROR: Configured password was not accepted\\r\\n\nexit 1\n";

class SessionTestBed : public QObject {
protected:
    QTemporaryDir m_dir;
    std::unique_ptr<LocalService> m_service;
    ServiceEndpoints m_endpoints;
    HttpClient m_http;
    std::unique_ptr<LoginSession> s;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    ToolPaths tools() const { return ToolPaths::inDirectory(path(QStringLiteral("res"))); }
    void setTunnelSteps(const QByteArray& steps) { QVERIFY(writeTestFile(path(QStringLiteral("radu.steps")), steps)); }

    // The service serving `directory` over HTTPS with its own CA, and the tools answering "pw".
    void startService(const QByteArray& directory)
    {
        qRegisterMetaType<qm::ConnectionState>();
        QVERIFY(m_dir.isValid());
        QMLogger::initLogger(QMEnv::getQuillmereDir());
        m_service = std::make_unique<LocalService>(LocalService::Options{1, 1, 0, {}});
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
        QVERIFY(m_service->setDirectory(directory));
        m_endpoints = ServiceEndpoints::defaults();
        m_endpoints.serverInfoHostA = QStringLiteral("localhost:%1").arg(m_service->httpsPort());
        m_endpoints.serverInfoHostB = QStringLiteral("127.0.0.1:1");
        m_endpoints.reportHost = QStringLiteral("127.0.0.1:%1").arg(m_service->httpPort());
        m_http.setExtraCaCertificates(QSslCertificate::fromPath(m_service->caFile()));
        m_http.setTimeouts(2000, 3000);

        const QString res = path(QStringLiteral("res"));
        QVERIFY(QDir().mkpath(res));
        QVERIFY(
            installScriptedTools(res, path(QStringLiteral("radu.steps")), path(QStringLiteral("radu.record")), "pw"));
    }

    // A new session with `tools`; true once it has loaded the directory.
    bool loadDirectory(const ToolPaths& tools, const LoginSession::Options& options)
    {
        s = std::make_unique<LoginSession>(tools, &m_http, m_endpoints, options);
        bool loaded = false;
        s->loadServerInfo([&loaded] { loaded = true; });
        return QTest::qWaitFor([&loaded] { return loaded; }, 15000);
    }

    // Ends the session; its tunnel tool is gone before the next test takes a forward port.
    void endSession()
    {
        if (s) {
            s->stopSupervision();
            s->terminateTunnel();
            s->terminateMeasurement();
            if (ConnectionManager* cm = s->connectionManager()) {
                QTRY_COMPARE_WITH_TIMEOUT(cm->toolPid(), 0, 10000);
            }
            s.reset();
        }
    }
};

} // namespace qm::test
