#pragma once
// One application per graphical session. The first launch owns a bus name of its session (see
// `sessionServiceName`) on the session bus (the user's own bus: no other user can take the name
// or call it) and serves org.freedesktop.Application's Activate at "/org/norv/NorvBridge"; a later
// launch calls it with the activation token it was started with and ends. A first instance that
// is quitting says so (a second name, "<name>.Quitting") and keeps the name until its engine is
// gone; a launch then waits in the name's queue and becomes the first once the name is free.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDeadlineTimer>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QVariantMap>
#include <chrono>

namespace norv {

class SingleInstance : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    static constexpr auto serviceName = "org.norv.NorvBridge";
    static constexpr auto objectPath = "/org/norv/NorvBridge";

    enum class Role {
        first,        // this process owns the name and serves Activate
        handedOver,   // the first instance answered: this launch ends with status 0
        noAnswer,     // another instance owns the name but did not answer: `error` says how
        stillEnding,  // the first instance was quitting and still held the name at the bound
        noBus,        // no session bus: nothing can be handed over, this process runs alone
    };
    struct Claim {
        Role role = Role::noBus;
        QString error;
    };
    struct Bounds {
        // How long the first instance has to answer Activate.
        std::chrono::milliseconds answer{5000};
        // How long a quitting first instance has to give up the name.
        std::chrono::milliseconds ending{15000};
    };

    // `service` is the bus name to own; tests give one of their own.
    explicit SingleInstance(QDBusConnection bus, QString service = QString::fromLatin1(serviceName),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // Serves Activate, then asks for the name. When another process owns it, that process's
    // Activate is called with `platformData`; when it is quitting, this launch waits for the name.
    // Runs before the application has a window, so the waits block nothing the user sees.
    Claim claim(const QVariantMap& platformData, Bounds bounds);

    // The application is quitting: later launches are told so and wait for the name, which this
    // object keeps until it is destroyed (after the engine has ended). Activate is not served any more.
    void stopServing();

    // The bus name of the graphical session `environment` belongs to. A session is told by its
    // display: a Wayland compositor's socket (one per session in the user's runtime folder) or,
    // without one, the X display; a launch on another display (a second login, a remote desktop)
    // gets an instance of its own. Without a display the plain name serves.
    static QString sessionServiceName(const QProcessEnvironment& environment);

    // The launch's activation token, in org.freedesktop.Application's platform data: Wayland's
    // XDG_ACTIVATION_TOKEN, or X11's DESKTOP_STARTUP_ID. Taken before the application object
    // exists, before any thread: XDG_ACTIVATION_TOKEN leaves the environment (the application
    // hands it to the compositor itself), and Qt's X11 platform takes DESKTOP_STARTUP_ID from the
    // environment when it starts.
    static QVariantMap takeLaunchPlatformData();
    // The token in `platformData`, or empty when it holds none that is usable.
    static QString activationToken(const QVariantMap& platformData);

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);

Q_SIGNALS:
    // Another launch, or a desktop's launcher, asked for the window; the token may be empty.
    void activated(const QString& activationToken);

private:
    enum class Request { owned, queued, failed };
    Request requestName();
    // Waits until the name's owner is no longer `owner`; returns the new owner, or `owner` at the deadline.
    QString waitForOwnerOtherThan(const QString& owner, QDeadlineTimer deadline);
    // A quitting first instance also owns this name, until it ends.
    QString quittingName() const;
    bool isQuitting(const QString& owner) const;
    Claim becameOwner();
    Claim leaveQueue(Claim claim);

    QDBusConnection bus_;
    QString service_;
    bool registeredObject_ = false;
    bool ownsName_ = false;
    bool queued_ = false;
    bool serving_ = true;
    bool markedQuitting_ = false;
};

}  // namespace norv
