/*
 * Reads, writes and deletes one password in the system keychain through QtKeychain jobs. Every job
 * uses a fixed service and key, with the insecure fallback turned off. Each job runs through
 * runJob(), which races the job's finished signal against a single-shot timer. A shared flag lets
 * only the first of the two call back, and the job, which is the timer's parent, is then deleted
 * later.
 */
#include "platform/PasswordStore.h"

#include <QTimer>
#include <qt6keychain/keychain.h>

namespace qm {

namespace {
const QString kService = QStringLiteral("Quillmere");

// Runs a keychain job and calls back exactly once: on its end or on the time-out.
template <typename Job, typename Done> void runJob(Job* job, int timeoutMs, Done done)
{
    // Shared by both lambdas, so whichever fires second sees true and returns without calling
    // back.
    auto finished = std::make_shared<bool>(false);
    auto* timer = new QTimer(job);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, job, [job, finished, done] {
        if (*finished) {
            return;
        }
        *finished = true;
        done(job, QStringLiteral("the keyring did not answer in time"));
        job->deleteLater();
    });
    QObject::connect(job, &QKeychain::Job::finished, job, [job, finished, done](QKeychain::Job*) {
        if (*finished) {
            return;
        }
        *finished = true;
        done(job, job->error() == QKeychain::NoError ? QString() : job->errorString());
        job->deleteLater();
    });
    // Deletion is left to the lambdas above, so the job stays alive until done() has read its
    // result.
    job->setAutoDelete(false);
    timer->start(timeoutMs);
    job->start();
}
} // namespace

PasswordStore::PasswordStore(QObject* parent, int timeoutMs)
    : QObject(parent)
    , m_timeoutMs(timeoutMs)
{
}

void PasswordStore::read(std::function<void(std::optional<QString>, QString)> done)
{
    auto* job = new QKeychain::ReadPasswordJob(kService, this);
    job->setInsecureFallback(false);
    job->setKey(KEY);
    runJob(job, m_timeoutMs, [done](QKeychain::ReadPasswordJob* j, const QString& error) {
        if (!error.isEmpty()) {
            // A missing entry gives an empty error text: it only means no password was saved.
            done(std::nullopt, j->error() == QKeychain::EntryNotFound ? QString() : error);
        } else {
            done(j->textData(), QString());
        }
    });
}

void PasswordStore::write(const QString& value, std::function<void(bool, QString)> done)
{
    if (value.isEmpty()) {
        auto* job = new QKeychain::DeletePasswordJob(kService, this);
        job->setInsecureFallback(false);
        job->setKey(KEY);
        runJob(job, m_timeoutMs, [done](QKeychain::DeletePasswordJob* j, const QString& error) {
            // Deleting a password that is not there counts as success.
            const bool ok = error.isEmpty() || j->error() == QKeychain::EntryNotFound;
            done(ok, ok ? QString() : error);
        });
        return;
    }
    auto* job = new QKeychain::WritePasswordJob(kService, this);
    job->setInsecureFallback(false);
    job->setKey(KEY);
    job->setTextData(value);
    runJob(job, m_timeoutMs,
           [done](QKeychain::WritePasswordJob*, const QString& error) { done(error.isEmpty(), error); });
}

} // namespace qm
