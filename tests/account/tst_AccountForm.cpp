// The three small account sheets as a person meets them: opened over a window as window-modal
// sheets of their width, the main button's enabling and busy state, Return and Escape, the error
// text and the confirmation that replaces the form.
#include "account/AccountForm.h"
#include "account/ContactView.h"
#include "account/ContactViewModel.h"
#include "account/ForgotPasswordView.h"
#include "account/ForgotPasswordViewModel.h"
#include "account/ResetPasswordView.h"
#include "account/ResetPasswordViewModel.h"
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "shell/AppScreens.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"
#include "ui/PasswordField.h"
#include "ui/ProgressButton.h"
#include "ui/ScreenContext.h"
#include "ui/ScreenRegistry.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Declaration order matters: `window` comes last and so is destroyed first, before the session,
// settings and server that an opened sheet works with.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    QWidget window;

    Fixture()
    {
        // Sends the sheets' requests to the local recording server, so this has to be set before
        // one of them submits.
        settings.setServerURLString(server.url().toString());
        window.resize(900, 700);
        window.show();
    }

    // The sheet as the windows open it, through the application's registry.
    template<typename View>
    std::pair<QDialog *, View *> open(AccountSheet sheet)
    {
        const ScreenContext context{&settings, &session, nullptr, nullptr, appScreens()};
        // Either pointer of the pair may be null: the view is looked up among the dialog's
        // descendants, and a missing dialog gives a missing view.
        QDialog *dialog = appScreens()->openAccountSheet(sheet, context, &window);
        return {dialog, dialog ? dialog->findChild<View *>() : nullptr};
    }
};

// Looks for a label with exactly this text at any depth. isVisibleTo() leaves out labels on hidden
// parts of the form, so a text that merely exists in the widget tree does not count.
bool labelShown(const QWidget *root, const QString &text)
{
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (label->text() == text && label->isVisibleTo(root->window()))
            return true;
    }
    return false;
}

} // namespace

class tst_AccountForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }
    // Runs before each test function and each data row, so that stored settings do not carry over
    // from one to the next.
    void init() { userDefaults().clear(); }

    void sheetsAndTheirWidths_data()
    {
        // The enum travels through the table as an int and is cast back to AccountSheet where the
        // sheet is opened.
        QTest::addColumn<int>("sheet");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("mainButton");
        QTest::newRow("recovery") << int(AccountSheet::forgotPassword) << u"ForgotPasswordView"_s << 380
                                  << u"Recuperar contraseña"_s << u"Enviar instrucciones"_s;
        QTest::newRow("reset") << int(AccountSheet::resetPassword) << u"ResetPasswordView"_s << 420
                               << u"Elegir nueva contraseña"_s << u"Guardar contraseña"_s;
        QTest::newRow("contact") << int(AccountSheet::contact) << u"ContactView"_s << 460
                                 << u"Contactar con soporte"_s << u"Enviar mensaje"_s;
    }

    void sheetsAndTheirWidths()
    {
        QFETCH(int, sheet);
        QFETCH(QString, name);
        QFETCH(int, width);
        QFETCH(QString, title);
        QFETCH(QString, mainButton);

        Fixture f;
        const ScreenContext context{&f.settings, &f.session, nullptr, nullptr, appScreens()};
        QDialog *dialog = appScreens()->openAccountSheet(AccountSheet(sheet), context, &f.window);
        QVERIFY(dialog);
        // The object name is the view's name plus "Sheet": "ContactView" gives "ContactViewSheet".
        QCOMPARE(dialog->objectName(), name + u"Sheet"_s);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->width(), width);
        auto *form = dialog->findChild<AccountForm *>();
        QVERIFY(form);
        QCOMPARE(form->titleLabel()->text(), title);
        QCOMPARE(form->mainButton()->label(), mainButton);
        // Return in a dialog presses its default button, so the main button must hold that role
        // and the cancel button must not.
        QVERIFY(form->mainButton()->isDefault());
        QVERIFY(!form->cancelButton()->isDefault());
        QVERIFY(!form->errorLabel()->isVisibleTo(dialog));

        // "Cancelar" closes it; so does Escape.
        QPointer<QDialog> guard(dialog);
        QTest::mouseClick(form->cancelButton(), Qt::LeftButton);
        // The QPointer turns null when the dialog is deleted, so this asks for more than a hidden
        // sheet. Deletion may need the event loop, hence the retrying check.
        QTRY_VERIFY(!guard);
        // The first sheet is gone by now, so Escape needs a fresh one; the same guard follows it.
        guard = appScreens()->openAccountSheet(AccountSheet(sheet), context, &f.window);
        QTest::keyClick(guard, Qt::Key_Escape);
        QTRY_VERIFY(!guard);
    }

    // Takes one sheet through its states in order: empty, blank, sending, confirmed. The steps
    // build on each other; the error left by the refused blanks, for instance, is what must have
    // disappeared once the real request starts.
    void recovery()
    {
        Fixture f;
        auto [dialog, view] = f.open<ForgotPasswordView>(AccountSheet::forgotPassword);
        QVERIFY(view);
        ProgressButton *send = view->form()->mainButton();
        QVERIFY(!send->isEnabled());

        // Return in the empty field still submits: the check answers, nothing is sent.
        QTest::keyClick(view->emailField(), Qt::Key_Return);
        QCOMPARE(view->form()->errorLabel()->text(), ForgotPasswordViewModel::emptyEmailText);
        QVERIFY(view->form()->errorLabel()->isVisibleTo(dialog));
        QCOMPARE(f.server.requestCount(), 0);

        // Blanks enable the button; the check refuses them.
        view->emailField()->setText(u"   "_s);
        QVERIFY(send->isEnabled());
        QTest::mouseClick(send, Qt::LeftButton);
        QCOMPARE(f.server.requestCount(), 0);

        // Queued before the submit so that an answer is ready. The 200 ms delay holds the busy
        // state long enough for the checks that follow Return without waiting.
        f.server.enqueue(RecordingServer::Reply::json(200, "{}").withDelay(std::chrono::milliseconds(200)));
        view->emailField()->setText(u" ana@example.com "_s);
        // Return in the field sends once, not a second time through the default button.
        QTest::keyClick(view->emailField(), Qt::Key_Return);
        QVERIFY(send->isBusy());
        QVERIFY(!send->isEnabled());
        QVERIFY(send->indicator()->isVisibleTo(dialog));
        // While busy, the button's text is empty and the indicator is shown in its place.
        QVERIFY(send->text().isEmpty());
        QVERIFY(!view->form()->errorLabel()->isVisibleTo(dialog));
        QTRY_VERIFY(view->form()->isShowingConfirmation());
        // Counts over the whole test: the two refused attempts added nothing, and Return in the
        // field sent one request, not two.
        QCOMPARE(f.server.requestCount(), 1);
        QVERIFY(labelShown(dialog, u"Si ese email existe, recibirás instrucciones en breve."_s));
        QVERIFY(labelShown(dialog, u"El enlace del email expira en 1 hora. Cuando lo tengas, usa «Ya tengo un código» en la "
                                   "pantalla de inicio de sesión."_s));
        QVERIFY(!view->emailField()->isVisibleTo(dialog));
        // The default role has moved from the send button to the close button, which is what gives
        // Return its new meaning below.
        QVERIFY(view->form()->closeButton()->isDefault());

        // Return now means "Cerrar".
        QPointer<QDialog> guard(dialog);
        // The key goes to the dialog because the field used before is now hidden.
        QTest::keyClick(dialog, Qt::Key_Return);
        QTRY_VERIFY(!guard);
    }

    void reset()
    {
        Fixture f;
        auto [dialog, view] = f.open<ResetPasswordView>(AccountSheet::resetPassword);
        QVERIFY(view);
        ProgressButton *save = view->form()->mainButton();
        QCOMPARE(view->newPasswordField()->textContentType(), PasswordField::TextContentType::NewPassword);
        QCOMPARE(view->confirmPasswordField()->textContentType(), PasswordField::TextContentType::NewPassword);

        // Enabled only once all three hold something, recognisable or not.
        view->tokenField()->setText(u"no es un código"_s);
        view->newPasswordField()->setText(u"secreto12"_s);
        QVERIFY(!save->isEnabled());
        // A single blank is enough to enable the button: it asks whether the field holds
        // something, not whether the passwords match.
        view->confirmPasswordField()->setText(u" "_s);
        QVERIFY(save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        // The two passwords differ here as well ("secreto12" and a blank), yet the message shown
        // is the one about the code.
        QCOMPARE(view->form()->errorLabel()->text(), ResetPasswordViewModel::unrecognizedTokenText);

        // A whole link pasted in place of the code is accepted, with the token among its query
        // parameters; the request below goes out without the field being rewritten.
        view->tokenField()->setText(u"https://orvanta.example.com/reset?token=abc123&x=1"_s);
        view->confirmPasswordField()->setText(u"secreto12"_s);
        f.server.enqueue(RecordingServer::Reply::json(200, "{}"));
        // PasswordField wraps a line edit, and the key has to reach that inner widget.
        QTest::keyClick(view->confirmPasswordField()->lineEdit(), Qt::Key_Return);
        QTRY_VERIFY(view->form()->isShowingConfirmation());
        // One request in total: the attempt with the unrecognised code never reached the server.
        QCOMPARE(f.server.requestCount(), 1);
        QVERIFY(labelShown(dialog, u"Contraseña actualizada."_s));
        QVERIFY(labelShown(dialog, u"Ya puedes iniciar sesión con tu nueva contraseña."_s));
        // The fields keep exactly what was typed.
        QCOMPARE(view->tokenField()->text(), u"https://orvanta.example.com/reset?token=abc123&x=1"_s);
    }

    void contactFromTheSignInScreenStartsEmpty()
    {
        Fixture f;
        auto [dialog, view] = f.open<ContactView>(AccountSheet::contact);
        QVERIFY(view);
        QVERIFY(view->nameField()->text().isEmpty() && view->emailField()->text().isEmpty());
        QVERIFY(!view->form()->mainButton()->isEnabled());
    }

    void contact()
    {
        Fixture f;
        // Signing in comes before opening the sheet, so the form can be filled from the user. The
        // third value, the address, is missing on purpose.
        awaitTask(f.session.signIn(u"tok-1"_s, SessionUser{7, u"ana"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt}));
        auto [dialog, view] = f.open<ContactView>(AccountSheet::contact);
        QVERIFY(view);
        ProgressButton *send = view->form()->mainButton();
        // A user without an address: the name is there, the address must be typed.
        QCOMPARE(view->nameField()->text(), u"ana"_s);
        QVERIFY(view->emailField()->text().isEmpty());
        view->subjectField()->setText(u"No carga el plano"_s);
        // Thirteen characters as typed but nine once trimmed, one short of the ten the form asks
        // for. With the other fields filled in, the message alone keeps the button disabled.
        view->messageField()->setPlainText(u"  123456789  "_s);
        view->emailField()->setText(u"ana@example.com"_s);
        QVERIFY(!send->isEnabled());
        view->messageField()->setPlainText(u"El plano del sótano no se abre."_s);
        QVERIFY(send->isEnabled());
        // Return in a line field presses the send button (the only way to send).
        f.server.enqueue(RecordingServer::Reply::json(429, R"({"error":"Too many"})"));
        QTest::keyClick(view->subjectField(), Qt::Key_Return);
        // The reply's own "Too many" is not shown; a 429 gives the form's fixed text. The answer
        // arrives through the event loop, so the check retries.
        QTRY_COMPARE(view->form()->errorLabel()->text(), ContactViewModel::rateLimitedText);
        // After a failure the button is enabled again with the fields still filled, so the next
        // click can send without any typing.
        QVERIFY(send->isEnabled());

        f.server.enqueue(RecordingServer::Reply::json(200, "{}").withDelay(std::chrono::milliseconds(200)));
        QTest::mouseClick(send, Qt::LeftButton);
        // Checked straight after the click, while the delayed reply is still outstanding.
        QVERIFY(send->isBusy() && !send->isEnabled());
        QTRY_VERIFY(view->form()->isShowingConfirmation());
        QVERIFY(labelShown(dialog, u"Mensaje enviado. Te responderemos por email."_s));
        QVERIFY(!view->messageField()->isVisibleTo(dialog));
        // One request for the 429 and one for the success.
        QCOMPARE(f.server.requestCount(), 2);
    }

    // A request still running when the sheet closes ends on its own; nothing is shown or broken.
    void closingWhileSendingIsHarmless()
    {
        Fixture f;
        auto [dialog, view] = f.open<ForgotPasswordView>(AccountSheet::forgotPassword);
        // The delay keeps the request unanswered while the sheet is being closed.
        f.server.enqueue(RecordingServer::Reply::json(200, "{}").withDelay(std::chrono::milliseconds(200)));
        view->emailField()->setText(u"ana@example.com"_s);
        view->submit();
        QPointer<QDialog> guard(dialog);
        dialog->reject();
        // The dialog must really be deleted while its request is running; a hidden sheet would
        // still be there to receive the answer and would prove nothing.
        QTRY_VERIFY(!guard);
        QVERIFY(f.server.waitForRequests(1));
        // Waits until the held reply has been let go, so that an answer without a sheet happens
        // inside this test and not after the fixture is destroyed. The 30 s limit is generous for
        // a 200 ms delay, to allow for slow machines.
        QTRY_COMPARE_WITH_TIMEOUT(f.server.delayedReplies(), 0, 30000);
        // Closing the sheet must not lead to a second request.
        QVERIFY(expectNoMoreRequests(f.server));
    }
};

// The test class is declared in a .cpp file, so the moc output has to be included after it for
// Q_OBJECT to link.
QTEST_MAIN(tst_AccountForm)
#include "tst_AccountForm.moc"
