#include "app/single_instance.h"

#include <QGuiApplication>

#include <QCryptographicHash>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

namespace norv {

namespace {

constexpr auto kInterface = "org.freedesktop.Application";
constexpr auto kQuittingError = "org.norv.NorvBridge.Error.Quitting";
constexpr auto kTokenKey = "activation-token";
constexpr auto kStartupIdKey = "desktop-startup-id";
// Tokens are short printable words; anything else on the bus is not a token.
constexpr qsizetype kMaxTokenLength = 4096;

bool usableToken(const QString& token) {
    if (token.isEmpty() || token.size() > kMaxTokenLength) return false;
    for (const QChar c : token)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) return false;
    return true;
}

}  // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QString service, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), service_(std::move(service)) {}

SingleInstance::~SingleInstance() {
    if (ownsName_ || queued_) bus_.unregisterService(service_);
    if (markedQuitting_) bus_.unregisterService(quittingName());
    if (registeredObject_) bus_.unregisterObject(QString::fromLatin1(objectPath));
}

SingleInstance::Request SingleInstance::requestName() {
    // Queued: a first instance that ends hands the name straight to the launch waiting for it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus_.interface()->registerService(
        service_, QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) return Request::failed;
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        ownsName_ = true;
        queued_ = false;
        return Request::owned;
    }
    queued_ = reply.value() == QDBusConnectionInterface::ServiceQueued;
    return queued_ ? Request::queued : Request::failed;
}

SingleInstance::Claim SingleInstance::becameOwner() {
    ownsName_ = true;
    queued_ = false;
    return {Role::first, {}};
}

SingleInstance::Claim SingleInstance::leaveQueue(Claim claim) {
    if (queued_ && bus_.unregisterService(service_)) queued_ = false;
    return claim;
}

QString SingleInstance::waitForOwnerOtherThan(const QString& owner, QDeadlineTimer deadline) {
    QEventLoop loop;
    QDBusServiceWatcher watcher(service_, bus_, QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceOwnerChanged, &loop, [&](const QString&, const QString&, const QString& now) {
        if (now != owner) loop.quit();
    });
    QTimer bound;
    bound.setSingleShot(true);
    bound.setTimerType(Qt::PreciseTimer);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Asked once the watcher is in place, so a change just before it is not missed.
    QString now = bus_.interface()->serviceOwner(service_).value();
    if (now == owner && !deadline.hasExpired()) {
        bound.start(std::chrono::milliseconds(deadline.remainingTime()));
        loop.exec();
        now = bus_.interface()->serviceOwner(service_).value();
    }
    return now;
}

SingleInstance::Claim SingleInstance::claim(const QVariantMap& platformData, Bounds bounds) {
    if (!bus_.isConnected()) return {Role::noBus, {}};
    // The object is served before the name is taken, so a launch that finds the name finds Activate.
    if (!registeredObject_)
        registeredObject_ = bus_.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots);
    if (!registeredObject_) return {Role::noBus, {}};
    QDeadlineTimer endingDeadline = QDeadlineTimer::Forever;
    // Each round meets another owner (a quitting first, then a launch that took the name before
    // this one): a few rounds are plenty.
    for (int round = 0; round < 4; ++round) {
        const Request request = requestName();
        if (request == Request::owned) return {Role::first, {}};
        if (request == Request::failed) return {Role::noAnswer, QStringLiteral("the bus refused the name")};
        // The owner may have ended since: the name is then this launch's, and a call to it would be its own.
        const QString owner = bus_.interface()->serviceOwner(service_).value();
        if (owner == bus_.baseService()) return becameOwner();
        QString error = QStringLiteral("Norv Bridge is quitting");
        if (!isQuitting(owner)) {
            QDBusMessage call = QDBusMessage::createMethodCall(service_, QString::fromLatin1(objectPath),
                                                               QString::fromLatin1(kInterface), QStringLiteral("Activate"));
            call << platformData;
            const QDBusMessage reply = bus_.call(call, QDBus::Block, int(bounds.answer.count()));
            if (reply.type() == QDBusMessage::ReplyMessage) return leaveQueue({Role::handedOver, {}});
            // An owner that ended meanwhile has passed the name on: to this launch, or to one queued before it.
            const QString now = bus_.interface()->serviceOwner(service_).value();
            if (now == bus_.baseService()) return becameOwner();
            if (!now.isEmpty() && now != owner) continue;
            error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
            // An owner that began to quit meanwhile says so or has marked itself; any other is alive
            // and does not answer.
            if (reply.errorName() != QLatin1String(kQuittingError) && !isQuitting(owner))
                return leaveQueue({Role::noAnswer, error});
        }
        if (endingDeadline.isForever()) endingDeadline = QDeadlineTimer(bounds.ending, Qt::PreciseTimer);
        const QString next = waitForOwnerOtherThan(owner, endingDeadline);
        if (next == bus_.baseService()) return becameOwner();
        if (next == owner) return leaveQueue({Role::stillEnding, error});
    }
    return leaveQueue({Role::noAnswer, QStringLiteral("the name changed hands too often")});
}

void SingleInstance::stopServing() {
    if (!serving_) return;
    serving_ = false;
    // The mark is kept by the bus, so a later launch finds it also once this application's event
    // loop has returned and no call is answered any more.
    if (ownsName_) markedQuitting_ = bus_.registerService(quittingName());
}

QString SingleInstance::quittingName() const { return service_ + QStringLiteral(".Quitting"); }

bool SingleInstance::isQuitting(const QString& owner) const {
    return !owner.isEmpty() && bus_.interface()->serviceOwner(quittingName()).value() == owner;
}

QString SingleInstance::sessionServiceName(const QProcessEnvironment& environment) {
    QString display;
    if (QString wayland = environment.value(QStringLiteral("WAYLAND_DISPLAY")); !wayland.isEmpty()) {
        // A relative socket name is found in the runtime folder: the same socket either way.
        const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
        display = QStringLiteral("wayland:") + (wayland.startsWith(QLatin1Char('/')) || runtime.isEmpty()
                                                    ? wayland
                                                    : QDir(runtime).filePath(wayland));
    } else if (QString x11 = environment.value(QStringLiteral("DISPLAY")); !x11.isEmpty()) {
        // ":0" and ":0.0" are one server; the screen does not make another session.
        if (const qsizetype colon = x11.lastIndexOf(QLatin1Char(':')), dot = x11.lastIndexOf(QLatin1Char('.'));
            colon >= 0 && dot > colon)
            x11.truncate(dot);
        display = QStringLiteral("x11:") + x11;
    }
    if (display.isEmpty()) return QString::fromLatin1(serviceName);
    // A bus name's elements take letters, digits and "_" only; a digest of the display keeps it short.
    const QByteArray digest = QCryptographicHash::hash(display.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QString::fromLatin1(serviceName) + QStringLiteral(".s") + QString::fromLatin1(digest);
}

QVariantMap SingleInstance::takeLaunchPlatformData() {
    QVariantMap data;
    if (const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN"); usableToken(token))
        data.insert(QLatin1String(kTokenKey), token);
    // Used once, by this process, and never by the programs it starts; removed while no other
    // thread can read the environment.
    qunsetenv("XDG_ACTIVATION_TOKEN");
    if (const QString id = qEnvironmentVariable("DESKTOP_STARTUP_ID"); usableToken(id))
        data.insert(QLatin1String(kStartupIdKey), id);
    return data;
}

QString SingleInstance::activationToken(const QVariantMap& platformData) {
    // A launch may carry both: on X11 the startup id is the one the window manager reads.
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    for (const char* key : {x11 ? kStartupIdKey : kTokenKey, x11 ? kTokenKey : kStartupIdKey}) {
        const QVariant value = platformData.value(QLatin1String(key));
        if (value.typeId() == QMetaType::QString && usableToken(value.toString())) return value.toString();
    }
    return {};
}

void SingleInstance::Activate(const QVariantMap& platformData) {
    // A call that was on its way when the application began to quit.
    if (!serving_) {
        if (calledFromDBus()) sendErrorReply(QString::fromLatin1(kQuittingError), QStringLiteral("Norv Bridge is quitting"));
        return;
    }
    Q_EMIT activated(activationToken(platformData));
}

}  // namespace norv
