// The sign-in screen's states: enabling of the main button, Return in the password entry, mode
// switch, notice and error texts, the server line and the three sheets.
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "shell/LoginView.h"
#include "shell/LoginViewModel.h"
#include "support/RecordingServer.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"
#include "ui/PasswordField.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A complete sign-in reply needs both parts, because a 200 without the user is reported as a
// format error and leaves the session signed out.
const QByteArray loginReply = R"({"token":"tok","user":{"id":1,"username":"ana","role":"user"}})";

// The view holds pointers to the settings and the session, so it is declared after them: members
// are built in this order and destroyed in reverse, which removes the view first. Moving it up
// would leave it pointing at objects not yet built.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    LoginView view{&settings, &session};

    // The address is written after the view exists, so the tests that reach the server also depend
    // on the view using the current setting, not one read while it was built. The window has to be
    // shown because isVisible() is false for every child of a hidden window.
    Fixture()
    {
        settings.setServerURLString(server.url().toString());
        view.resize(600, 700);
        view.show();
    }

    void type(const QString &username, const QString &password)
    {
        view.usernameField()->setText(username);
        view.passwordField()->setText(password);
    }
    void pressReturnInPassword() { QTest::keyClick(view.passwordField()->lineEdit(), Qt::Key_Return); }
    // Returns true at once when nothing is loading, so it proves something only if submitting sets
    // the loading flag before control comes back to the test. Otherwise it runs the event loop for
    // up to five seconds and gives false on timeout.
    bool waitIdle() { return QTest::qWaitFor([this] { return !view.model()->isLoading(); }, 5000); }
};

} // namespace

class tst_LoginView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }
    // QtTest calls this before every test function and again for every data row, so whatever one
    // row leaves in userDefaults() is gone before the next one builds its objects.
    void init() { userDefaults().clear(); }

    void startsEmptyInSignInMode()
    {
        Fixture f;
        QVERIFY(f.view.usernameField()->text().isEmpty());
        QVERIFY(f.view.passwordField()->text().isEmpty());
        // The hidden checks carry weight only because the same window is on screen; the visible
        // links checked below confirm that it is.
        QVERIFY(!f.view.emailField()->isVisible());
        QVERIFY(!f.view.passwordField()->isRevealed());
        QCOMPARE(f.view.submitButton()->text(), u"Entrar"_s);
        QCOMPARE(f.view.modeSwitchButton()->text(), u"Crear cuenta"_s);
        QVERIFY(f.view.forgotPasswordButton()->isVisible());
        QVERIFY(f.view.resetPasswordButton()->isVisible());
        QVERIFY(f.view.contactButton()->isVisible());
        QVERIFY(!f.view.noticeLabel()->isVisible());
        QVERIFY(!f.view.errorLabel()->isVisible());
        QVERIFY(!f.view.showForgotPassword() && !f.view.showResetPassword() && !f.view.showContact());
        QCOMPARE(f.view.usernameField()->placeholderText(), u"Usuario o email"_s);
        QCOMPARE(f.view.passwordField()->lineEdit()->placeholderText(), u"Contraseña"_s);
    }

    // Only the user name and the password decide. The "no password" row fills in the e-mail to
    // show that it cannot make up for a missing password.
    void mainButtonEnabling_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("both empty") << u""_s << u""_s << u""_s << false;
        QTest::newRow("no password") << u"ana"_s << u""_s << u"a@b.c"_s << false;
        QTest::newRow("no user name") << u""_s << u"pw"_s << u""_s << false;
        QTest::newRow("both filled") << u"ana"_s << u"pw"_s << u""_s << true;
        QTest::newRow("blanks count as text") << u"  "_s << u" "_s << u""_s << true;
    }

    // One view goes through both modes with the same expected value. On the second pass the
    // entries already hold these texts, so that pass mainly checks that the mode change leaves the
    // button's state right.
    void mainButtonEnabling()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, email);
        QFETCH(bool, enabled);
        Fixture f;
        for (bool registerMode : {false, true}) {
            f.view.model()->setRegisterMode(registerMode);
            f.view.emailField()->setText(email);
            f.type(username, password);
            QCOMPARE(f.view.submitButton()->isEnabled(), enabled);
        }
    }

    void entriesKeepThePaddedColumnWidth()
    {
        // A font in which the row of links is wider than the 400-point column.
        const QFont font = QApplication::font();
        QApplication::setFont(QFont(u"DejaVu Sans"_s, 10));
        {
            // The view is built after the font is set, so it is laid out with it, and the inner
            // braces destroy it before the old font is put back.
            Fixture f;
            // The last step returns to sign-in mode, where the links hidden by registration come
            // back and could push the column wider again.
            for (bool registerMode : {false, true, false}) {
                f.view.model()->setRegisterMode(registerMode);
                // Layout changes are applied through posted events, so the first width is polled.
                // Once it is right, the remaining widths and centres are compared directly.
                QTRY_COMPARE(f.view.usernameField()->width(), 320);
                QCOMPARE(f.view.submitButton()->width(), 320);
                QCOMPARE(f.view.passwordField()->width(), 320);
                // Centred under one another.
                const auto centre = [&f](QWidget *widget) { return widget->mapTo(&f.view, widget->rect().center()).x(); };
                QCOMPARE(centre(f.view.usernameField()), centre(f.view.submitButton()));
                // The button's parent is measured here, not the button itself, so it is the whole
                // row that must share the centre line.
                QCOMPARE(centre(f.view.modeSwitchButton()->parentWidget()), centre(f.view.submitButton()));
            }
        }
        QApplication::setFont(font);
    }

    void mainButtonIsFilledWithTheAccentWhileEnabled()
    {
        Fixture f;
        // A point of the fill, clear of the label.
        const auto fill = [&f] {
            QPushButton *button = f.view.submitButton();
            return button->grab().toImage().pixelColor(QPoint(8, button->height() / 2));
        };
        // Checking the disabled colour first matters: a button painted with the accent at all
        // times would pass the second comparison alone.
        QVERIFY(fill() != accentFill());
        f.type(u"ana"_s, u"pw"_s);
        QCOMPARE(fill(), accentFill());
    }

    // The same empty user name ends differently in each mode. Sign-in has no length check, so one
    // request goes out and the 500 becomes the error; registration stops locally and sends none.
    void returnInPasswordSubmitsEvenWhenButtonDisabled_data()
    {
        QTest::addColumn<bool>("registerMode");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("error");
        QTest::newRow("sign-in sends an empty user name") << false << 1 << u"Error del servidor (500)."_s;
        QTest::newRow("registration stops at the length check") << true << 0 << LoginViewModel::shortUsernameText;
    }

    void returnInPasswordSubmitsEvenWhenButtonDisabled()
    {
        QFETCH(bool, registerMode);
        QFETCH(int, requests);
        QFETCH(QString, error);
        Fixture f;
        // The body carries no "error" member, so the text shown has to come from the status: 500
        // gives "Error del servidor (500)."
        f.server.setDefaultReply(RecordingServer::Reply::json(500, QByteArray("{}")));
        f.view.model()->setRegisterMode(registerMode);
        f.type(QString(), u"secreto123"_s);
        QVERIFY(!f.view.submitButton()->isEnabled());
        f.pressReturnInPassword();
        QVERIFY(f.waitIdle());
        QTRY_COMPARE(f.view.errorLabel()->text(), error);
        QCOMPARE(f.server.requestCount(), requests);
        // The body is looked at only if a request was expected. It is compared as raw bytes, so
        // key order and compact spacing count too.
        if (requests)
            QCOMPARE(f.server.lastRequest().body, QByteArray(R"({"username":"","password":"secreto123"})"));
        QVERIFY(f.view.errorLabel()->isVisible());
        // The entries keep their text, the mode stays.
        QCOMPARE(f.view.passwordField()->text(), u"secreto123"_s);
        QCOMPARE(f.view.model()->isRegisterMode(), registerMode);
    }

    void returnWhileSubmittingSendsNothingMore()
    {
        Fixture f;
        // The delay keeps the first request open while the two further Returns are pressed; with
        // an instant reply they could arrive after the sign-in had ended.
        f.server.enqueue(RecordingServer::Reply::json(200, loginReply).withDelay(std::chrono::milliseconds(400)));
        f.type(u"ana"_s, u"pw"_s);
        f.pressReturnInPassword();
        // Checked with no wait in between: the key press itself must set the flag, or waitIdle()
        // below would return before the request had run.
        QVERIFY(f.view.model()->isLoading());
        // Busy: the button shows the progress indicator instead of its label and is disabled.
        QVERIFY(f.view.submitButton()->text().isEmpty());
        QVERIFY(!f.view.submitButton()->isEnabled());
        f.pressReturnInPassword();
        f.pressReturnInPassword();
        QVERIFY(f.waitIdle());
        // The count is compared only after this check, so that a late second request is not
        // missed.
        QVERIFY(expectNoMoreRequests(f.server));
        QCOMPARE(f.server.requestCount(), 1);
        QVERIFY(f.session.isSignedIn());
    }

    void modeSwitchKeepsEntriesAndNotice()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(401, QByteArray(R"({"error":"Credenciales incorrectas."})")));
        f.type(u"ana"_s, u"mala"_s);
        // A click on a disabled button does nothing, so both entries have to be filled before this
        // line.
        QTest::mouseClick(f.view.submitButton(), Qt::LeftButton);
        QVERIFY(f.waitIdle());
        // A 401 to the sign-in also leaves the expiry notice, shown in orange above the red error.
        QTRY_VERIFY(f.view.noticeLabel()->isVisible());
        QCOMPARE(f.view.noticeLabel()->text(), SessionStore::expiryNotice);
        QCOMPARE(f.view.errorLabel()->text(), u"Credenciales incorrectas."_s);
        QVERIFY(f.view.noticeLabel()->y() < f.view.errorLabel()->y());

        // The error belongs to the view model and the notice to the session, which is why the mode
        // switch removes one and leaves the other.
        QTest::mouseClick(f.view.modeSwitchButton(), Qt::LeftButton);
        QVERIFY(f.view.model()->isRegisterMode());
        QVERIFY(!f.view.errorLabel()->isVisible());
        QVERIFY(f.view.noticeLabel()->isVisible());
        QVERIFY(f.view.emailField()->isVisible());
        QVERIFY(!f.view.forgotPasswordButton()->isVisible());
        QVERIFY(!f.view.resetPasswordButton()->isVisible());
        QVERIFY(f.view.contactButton()->isVisible());
        QCOMPARE(f.view.submitButton()->text(), u"Registrarme"_s);
        QCOMPARE(f.view.modeSwitchButton()->text(), u"Ya tengo cuenta (Entrar)"_s);
        QCOMPARE(f.view.usernameField()->text(), u"ana"_s);
        QCOMPARE(f.view.passwordField()->text(), u"mala"_s);

        QTest::mouseClick(f.view.modeSwitchButton(), Qt::LeftButton);
        QVERIFY(!f.view.emailField()->isVisible());
        QCOMPARE(f.view.submitButton()->text(), u"Entrar"_s);
        QVERIFY(f.view.noticeLabel()->isVisible());
    }

    void serverLineShowsTheStoredText()
    {
        Fixture f;
        // The text is replaced after the window is shown, so the label must follow later changes.
        // The blanks at both ends show that it is not trimmed.
        f.settings.setServerURLString(u" no es una URL "_s);
        QCOMPARE(f.view.serverLabel()->text(), u" no es una URL "_s);
        f.type(u"ana"_s, u"pw"_s);
        // The button's state depends on the entries alone, so the click goes through even with an
        // unusable address, and the submission ends before any request.
        QTest::mouseClick(f.view.submitButton(), Qt::LeftButton);
        QVERIFY(f.waitIdle());
        QCOMPARE(f.view.errorLabel()->text(), u"Configura primero la URL del servidor."_s);
        QCOMPARE(f.server.requestCount(), 0);
    }

    // Builds its own objects because the session needs a keychain created with false, which the
    // Fixture does not offer. The label stays hidden until restore() has left a problem text in
    // the session.
    void keychainProblemShownUnderTheForm()
    {
        AppSettings settings;
        SessionStore session(KeychainService::inMemory(SessionStore::keychainService, false));
        LoginView view(&settings, &session);
        view.show();
        QVERIFY(!view.keychainProblemLabel()->isVisible());
        (void)session.restore();
        QTRY_VERIFY(!session.keychainProblem().isEmpty());
        QVERIFY(view.keychainProblemLabel()->isVisible());
        QCOMPARE(view.keychainProblemLabel()->text(), session.keychainProblem());
    }

    // The first column is the label by which the link is found, the second the stem of the sheet's
    // object name. The texts must match the screen exactly or the search finds nothing.
    void sheetsOpenAndResetTheirFlag_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("screen");
        QTest::newRow("forgot") << u"¿Olvidaste tu contraseña?"_s << u"ForgotPasswordView"_s;
        QTest::newRow("code") << u"Ya tengo un código"_s << u"ResetPasswordView"_s;
        QTest::newRow("contact") << u"Contactar con soporte"_s << u"ContactView"_s;
    }

    void sheetsOpenAndResetTheirFlag()
    {
        QFETCH(QString, button);
        QFETCH(QString, screen);
        Fixture f;
        QAbstractButton *link = nullptr;
        for (QAbstractButton *candidate : f.view.findChildren<QAbstractButton *>()) {
            if (candidate->text() == button)
                link = candidate;
        }
        QVERIFY(link);
        QTest::mouseClick(link, Qt::LeftButton);
        // Picks the flag that belongs to the row and reads it afresh on each call, so it can be
        // polled later. For "code" the screen is ResetPasswordView, so showResetPassword() is read
        // and the dialog looked up is "ResetPasswordViewSheet".
        const auto flag = [&] {
            return screen == u"ForgotPasswordView"_s ? f.view.showForgotPassword()
                : screen == u"ResetPasswordView"_s  ? f.view.showResetPassword()
                                                     : f.view.showContact();
        };
        // Flag and dialog are checked right after the click, so the sheet has to open without
        // blocking; a nested exec() would keep mouseClick() from returning.
        QVERIFY(flag());
        auto *sheet = f.view.findChild<QDialog *>(screen + u"Sheet"_s);
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        // Dismissing the dialog from its own side must also bring the view's flag back to false,
        // so that flag and sheet do not disagree.
        sheet->reject();
        QTRY_VERIFY(!flag());
    }
};

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(tst_LoginView)
#include "tst_LoginView.moc"
