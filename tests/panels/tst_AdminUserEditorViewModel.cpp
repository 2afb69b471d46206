// The account editor's submissions against a recording server: the checks that send nothing,
// the create and edit bodies (only what changed), the account handed back, and the texts.
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "panels/AdminUserEditorViewModel.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const AdminUser marta{5, u"marta"_s, u"marta@example.com"_s, u"user"_s, u"2024-02-01T10:00:00Z"_s};
// An account without an e-mail holds nullopt, not an empty text. The draft shows both as an empty
// text, so comparing the two has to treat them as equal.
const AdminUser sinEmail{6, u"pablo"_s, std::nullopt, u"admin"_s, std::nullopt};
const AdminUser oddRole{7, u"rosa"_s, u"rosa@example.com"_s, u"auditor"_s, std::nullopt};
const QByteArray createdReply = R"({"id":31,"username":"nuevo","email":"n@example.com","role":"user","created_at":"2024-05-01T00:00:00Z"})";

// The model is not part of the fixture here, because each test builds its own for the mode it
// needs.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};

    Fixture() { settings.setServerURLString(server.url().toString()); }
};

// Builds the account expected after an edit. The user is taken by value, so the shared constants
// above stay as they are.
AdminUser with(AdminUser user, std::optional<QString> email, const QString &role)
{
    user.email = email;
    user.role = role;
    return user;
}

} // namespace

class tst_AdminUserEditorViewModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }

    void initialDraft()
    {
        // The draft holds user name, e-mail, password and role, in that order. A new account
        // starts with the role user.
        QCOMPARE(AdminUserEditorViewModel(AdminUserEditorMode::create()).draft(), (AdminUserDraft{u""_s, u""_s, u""_s, u"user"_s}));
        // The password starts empty when editing, and an empty one means that the password is not
        // to be changed.
        QCOMPARE(AdminUserEditorViewModel(AdminUserEditorMode::edit(marta)).draft(),
                 (AdminUserDraft{u"marta"_s, u"marta@example.com"_s, u""_s, u"user"_s}));
        QCOMPARE(AdminUserEditorViewModel(AdminUserEditorMode::edit(sinEmail)).draft().email, u""_s);
        QCOMPARE(AdminUserEditorViewModel(AdminUserEditorMode::edit(oddRole)).draft().role, u"auditor"_s);
    }

    void submit_data()
    {
        QTest::addColumn<AdminUserEditorMode>("mode");
        QTest::addColumn<AdminUserDraft>("draft");
        QTest::addColumn<QByteArray>("body");          // empty: nothing sent
        QTest::addColumn<QString>("error");            // null: none
        QTest::addColumn<std::optional<AdminUser>>("saved");

        const auto create = AdminUserEditorMode::create();
        // The expected account is parsed from the very reply the server will send, so changing
        // createdReply keeps both sides in step.
        const AdminUser created = AdminUser::fromJson(QJsonDocument::fromJson(createdReply).object());
        // The empty result needs a typed variable, since a bare std::nullopt would not match the
        // type of the "saved" column.
        const std::optional<AdminUser> none;
        const QString shortName = u"El usuario debe tener al menos 3 caracteres."_s;
        const QString shortPassword = u"La contraseña debe tener al menos 8 caracteres."_s;
        const QString noChange = u"No has hecho ningún cambio."_s;

        // The length is taken after trimming: "  ab  " has six characters as typed but counts as
        // two.
        QTest::newRow("create: two letters in blanks") << create << AdminUserDraft{u"  ab  "_s, u""_s, u"12345678"_s, u"user"_s}
                                                      << QByteArray() << shortName << none;
        // The password is counted and sent with its blanks. " secreto " is seven letters plus two
        // spaces, so nine characters pass the minimum of eight, while trimming would leave seven
        // and refuse it.
        QTest::newRow("create: three letters trimmed, password as typed, blank e-mail left out")
            << create << AdminUserDraft{u" abc "_s, u"   "_s, u" secreto "_s, u"user"_s}
            << QByteArray(R"({"username":"abc","password":" secreto ","role":"user"})") << QString() << std::optional(created);
        QTest::newRow("create: seven characters") << create << AdminUserDraft{u"nuevo"_s, u""_s, u"1234567"_s, u"user"_s}
                                                  << QByteArray() << shortPassword << none;
        QTest::newRow("create: the name is checked first") << create << AdminUserDraft{u"n"_s, u""_s, u"1"_s, u"user"_s}
                                                           << QByteArray() << shortName << none;
        // "Iñe" has exactly three characters and just passes. The draft asks for the role admin,
        // but the expected account has the role user: after a create the result is what the server
        // replied, not what was typed.
        QTest::newRow("create: accents count as one character")
            << create << AdminUserDraft{u"Iñe"_s, u" n@example.com "_s, u"contraseñ"_s, u"admin"_s}
            << QByteArray(R"({"username":"Iñe","email":"n@example.com","password":"contraseñ","role":"admin"})") << QString()
            << std::optional(created);
        // The e-mail is trimmed before it is compared, so the blanks around it are not a change.
        QTest::newRow("edit: nothing changed") << AdminUserEditorMode::edit(marta)
                                               << AdminUserDraft{u"marta"_s, u" marta@example.com "_s, u""_s, u"user"_s}
                                               << QByteArray() << noChange << none;
        // Nothing else differs here, yet the error is about the password: its length is checked
        // before the search for changes.
        QTest::newRow("edit: short password before no change")
            << AdminUserEditorMode::edit(marta) << AdminUserDraft{u"marta"_s, u"marta@example.com"_s, u"12345"_s, u"user"_s}
            << QByteArray() << shortPassword << none;
        // The reply to an edit has no body, so the returned account has to be put together from
        // the original and the submitted changes.
        QTest::newRow("edit: role only") << AdminUserEditorMode::edit(marta)
                                         << AdminUserDraft{u"marta"_s, u"marta@example.com"_s, u""_s, u"admin"_s}
                                         << QByteArray(R"({"role":"admin"})") << QString()
                                         << std::optional(with(marta, u"marta@example.com"_s, u"admin"_s));
        // The returned account carries an empty e-mail text here, not nullopt.
        QTest::newRow("edit: cleared e-mail sends the empty text")
            << AdminUserEditorMode::edit(marta) << AdminUserDraft{u"marta"_s, u"  "_s, u""_s, u"user"_s}
            << QByteArray(R"({"email":""})") << QString() << std::optional(with(marta, u""_s, u"user"_s));
        // Three rules meet in this row. The typed name "otro" is neither sent nor shown in the
        // result, which keeps "pablo"; the role is already admin and is left out; the e-mail
        // counts as changed because there was none.
        QTest::newRow("edit: e-mail for an account without one, password, user name never sent")
            << AdminUserEditorMode::edit(sinEmail) << AdminUserDraft{u"otro"_s, u"p@example.com"_s, u"nueva-clave"_s, u"admin"_s}
            << QByteArray(R"({"email":"p@example.com","password":"nueva-clave"})") << QString()
            << std::optional(with(sinEmail, u"p@example.com"_s, u"admin"_s));
        QTest::newRow("edit: an unknown role stays unless picked")
            << AdminUserEditorMode::edit(oddRole) << AdminUserDraft{u"rosa"_s, u"rosa@example.com"_s, u""_s, u"auditor"_s}
            << QByteArray() << noChange << none;
    }

    void submit()
    {
        QFETCH(AdminUserEditorMode, mode);
        QFETCH(AdminUserDraft, draft);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(std::optional<AdminUser>, saved);

        Fixture f;
        // A create is answered with the new account and an edit with an empty 204. The reply is
        // queued for refused drafts as well, so a request sent by mistake would be seen in the
        // count.
        f.server.enqueue(mode.isCreate() ? RecordingServer::Reply::json(201, createdReply) : RecordingServer::Reply::empty(204));
        AdminUserEditorViewModel model(mode);
        model.setDraft(draft);
        QSignalSpy submitting(&model, &AdminUserEditorViewModel::isSubmittingChanged);
        const TaskOutcome<std::optional<AdminUser>> outcome = runTask(model.submit(f.settings, &f.session));
        // QVERIFY leaves the function when it fails, so the value below is read only from a
        // finished task.
        QVERIFY(outcome.finished);
        QCOMPARE(*outcome.value, saved);
        QCOMPARE(model.errorText(), error.isNull() ? QString() : error);
        QCOMPARE(model.errorMessage().has_value(), !error.isNull());
        // The count is two for refused drafts too: the submitting state goes on and off again even
        // when a check stops the submission before the network.
        QCOMPARE(submitting.count(), 2);
        QVERIFY(!model.isSubmitting());
        QCOMPARE(model.draft(), draft); // kept as typed

        if (body.isEmpty()) {
            QCOMPARE(f.server.requestCount(), 0);
            return;
        }
        QCOMPARE(f.server.requestCount(), 1);
        const RecordedRequest request = f.server.lastRequest();
        QCOMPARE(request.method, mode.isCreate() ? "POST" : "PATCH");
        // mode.editing is read only for an edit, because a create has no account whose id could go
        // into the path.
        QCOMPARE(request.path, mode.isCreate() ? u"/v1/users"_s : u"/v1/users/%1"_s.arg(mode.editing->id));
        QCOMPARE(request.header("Content-Type"), "application/json");
        // Both bodies are parsed before they are compared, so the key order does not matter, but a
        // missing or additional key still fails the row.
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), QJsonDocument::fromJson(body).object());
    }

    void serverFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");

        // Each entry of the error list becomes one line made of its path, a colon and its message,
        // in the order the server sent them.
        QTest::newRow("validation messages one per line")
            << 400 << QByteArray(R"({"error":[{"path":["username"],"message":"ya existe"},{"path":["email"],"message":"no es válido"}]})")
            << u"username: ya existe\nemail: no es válido"_s;
        // A 403 without a message in its body gives a fixed text, while the 409 below shows the
        // server's own words unchanged.
        QTest::newRow("forbidden") << 403 << QByteArray("{}") << u"No tienes permisos para esta acción."_s;
        QTest::newRow("server's message") << 409 << QByteArray(R"({"error":"El usuario ya existe"})") << u"El usuario ya existe"_s;
    }

    void serverFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(status, reply));
        AdminUserEditorViewModel model(AdminUserEditorMode::create());
        // The draft has to pass the local checks, otherwise the queued failure would never be
        // fetched.
        model.setDraft({u"nuevo"_s, u""_s, u"12345678"_s, u"user"_s});
        QCOMPARE(*runTask(model.submit(f.settings, &f.session)).value, std::nullopt);
        QCOMPARE(model.errorText(), error);
        // The next submission clears the text at its start.
        f.server.enqueue(RecordingServer::Reply::json(201, createdReply).withDelay(200ms));
        // submit() starts working as soon as it is called, before runTask() waits for it. The
        // delayed reply keeps the request open long enough to see the cleared error and the
        // submitting state.
        auto task = model.submit(f.settings, &f.session);
        QVERIFY(!model.errorMessage());
        QVERIFY(model.isSubmitting());
        QVERIFY(runTask(std::move(task)).value->has_value());
    }

    void aSubmissionOutlivesItsSheet()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(201, createdReply).withDelay(200ms));
        // The model lives on the heap so that it can be deleted while its request is still under
        // way. The settings and session belong to the fixture and outlive the task.
        auto *model = new AdminUserEditorViewModel(AdminUserEditorMode::create());
        model->setDraft({u"nuevo"_s, u""_s, u"12345678"_s, u"user"_s});
        auto task = model->submit(f.settings, &f.session);
        // The reply is held back for 200 ms, so the task is still waiting at this point. Whatever
        // it does after the reply must not depend on the model being there, and it still has to
        // return the account.
        delete model;
        const auto outcome = runTask(std::move(task));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.value->value().id, 31); // the opener still gets the account
    }
};

QTEST_MAIN(tst_AdminUserEditorViewModel)
#include "tst_AdminUserEditorViewModel.moc"
