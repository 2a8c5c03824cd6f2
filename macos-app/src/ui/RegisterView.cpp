/*
 * Builds the registration screen once and keeps it in step with the view model and the language
 * store through one redraw pass. The constructor creates every widget, connects the signals and
 * then calls redraw; redraw dereferences all the widget pointers and the connections need them, so
 * this order must hold. Every visible state (texts, the error box, the mismatch hint, the button)
 * comes from the current field texts plus the view model, so redraw can run any number of times.
 * Leaving the screen clears the account error and switches the view model's screen.
 */
#include "ui/RegisterView.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "i18n/LanguageManager.hpp"
#include "model/AppViewModel.hpp"
#include "ui/AuthPieces.hpp"
#include "ui/Buttons.hpp"
#include "ui/LanguagePickerView.hpp"
#include "ui/TextMeasures.hpp"
#include "ui/Theme.hpp"

namespace quillvane::app {

namespace {

constexpr int kSideMargin = 28;
constexpr int kTopMargin = 20;
constexpr qreal kLogoSize = 64.0;
constexpr int kCardPadding = 20;
constexpr int kCardSpacing = 14;
constexpr int kConfirmBlockSpacing = 4;

// Translates through the language store; every text on this screen goes through here, so redraw
// shows the current language.
QString lookup(const LanguageManager& lm, const char* key) { return lm.t(QLatin1String(key)); }

// Field names let tests and style sheets find each edit.
QLineEdit* namedLineEdit(const char* name) {
  QLineEdit* edit = makeAuthLineEdit();
  edit->setObjectName(QLatin1String(name));
  return edit;
}

}  // namespace

RegisterView::RegisterView(AppViewModel& vm, LanguageManager& lm, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_lm(lm) {
  setObjectName(QStringLiteral("RegisterView"));
  // buildLayout must fill every widget pointer before connectEvents and redraw use them.
  buildLayout();
  connectEvents();
  redraw();
}

bool RegisterView::passwordMismatch() const {
  // An empty confirmation never counts as a mismatch, so the hint stays hidden until something is
  // typed there.
  return !m_confirm->text().isEmpty() && !canonicallyEqual(m_confirm->text(), m_password->text());
}

bool RegisterView::canSubmit() const {
  // The e-mail is tested untrimmed, so blanks alone pass here. With password "abcdefgh" (8) and
  // confirmation "abcdefg", the hint shows and this is false; typing the final "h" hides the hint,
  // and the result turns true if the e-mail is not empty and no request is running.
  return !m_email->text().isEmpty() && graphemeCount(m_password->text()) >= kMinPasswordLength &&
         canonicallyEqual(m_password->text(), m_confirm->text()) && !m_vm.authLoading();
}

void RegisterView::buildLayout() {
  QVBoxLayout* column = addScrollingColumn(this);

  auto* topRow = new QHBoxLayout;
  topRow->setContentsMargins(kSideMargin, kTopMargin, kSideMargin, 0);
  m_back = new TextButton(systemFont(14), clrTextSecondary(), nullptr,
                          TextButton::Leading{Symbol::chevronLeft, 14, QFont::DemiBold, 4});
  m_back->setObjectName(QStringLiteral("backButton"));
  topRow->addWidget(m_back, 0, Qt::AlignVCenter);
  topRow->addStretch(1);
  auto* picker = new LanguagePickerView(m_lm);
  picker->setObjectName(QStringLiteral("languagePicker"));
  topRow->addWidget(picker, 0, Qt::AlignVCenter);
  column->addLayout(topRow);

  column->addSpacing(24);
  column->addWidget(new LogoView(kLogoSize), 0, Qt::AlignHCenter);
  column->addSpacing(14);
  m_title = makeLabel(24, QFont::Bold, clrTextPrimary());
  m_title->setObjectName(QStringLiteral("titleLabel"));
  column->addWidget(m_title, 0, Qt::AlignHCenter);
  column->addSpacing(4);
  m_subtitle = makeLabel(13, QFont::Normal, clrTextSecondary());
  m_subtitle->setObjectName(QStringLiteral("subtitleLabel"));
  column->addWidget(m_subtitle, 0, Qt::AlignHCenter);
  column->addSpacing(28);

  auto* cardRow = new QHBoxLayout;
  cardRow->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
  // cardStyle wraps the form, so the form's own padding sits inside the card.
  cardRow->addWidget(cardStyle(buildForm()));
  column->addLayout(cardRow);

  column->addSpacing(20);
  auto* linkRow = new QHBoxLayout;
  linkRow->setSpacing(0);
  linkRow->addStretch(1);
  m_haveAccount = makeLabel(14, QFont::Normal, clrTextSecondary());
  m_haveAccount->setObjectName(QStringLiteral("haveAccountLabel"));
  linkRow->addWidget(m_haveAccount, 0, Qt::AlignVCenter);
  m_loginLink = new TextButton(systemFont(14, QFont::DemiBold), clrPrimary());
  m_loginLink->setObjectName(QStringLiteral("loginLink"));
  linkRow->addWidget(m_loginLink, 0, Qt::AlignVCenter);
  linkRow->addStretch(1);
  column->addLayout(linkRow);
  column->addSpacing(40);
  column->addStretch(1);
}

QWidget* RegisterView::buildForm() {
  auto* form = new QWidget;
  auto* formColumn = new QVBoxLayout(form);
  formColumn->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
  formColumn->setSpacing(kCardSpacing);

  m_errorBox = new ErrorBox;
  m_errorBox->setObjectName(QStringLiteral("errorBox"));
  formColumn->addWidget(m_errorBox);

  m_email = namedLineEdit("emailField");
  // fieldGroup takes the caption member's address and fills it, so m_emailCaption is set only
  // after this call.
  formColumn->addWidget(fieldGroup(&m_emailCaption, authFieldStyle(m_email)));
  m_nickname = namedLineEdit("nicknameField");
  formColumn->addWidget(fieldGroup(&m_nicknameCaption, authFieldStyle(m_nickname)));
  m_password = new PasswordField(m_lm);
  m_password->setObjectName(QStringLiteral("passwordField"));
  formColumn->addWidget(fieldGroup(&m_passwordCaption, authFieldStyle(m_password)));

  // The confirmation field and its hint share a tighter column, so the hint sits close under the
  // field it refers to.
  auto* confirmBlock = new QWidget;
  auto* confirmColumn = new QVBoxLayout(confirmBlock);
  confirmColumn->setContentsMargins(0, 0, 0, 0);
  confirmColumn->setSpacing(kConfirmBlockSpacing);
  m_confirm = new PasswordField(m_lm);
  m_confirm->setObjectName(QStringLiteral("confirmField"));
  confirmColumn->addWidget(fieldGroup(&m_confirmCaption, authFieldStyle(m_confirm)));
  m_mismatchHint = makeLabel(kCaptionPoints, QFont::Normal, clrError());
  m_mismatchHint->setObjectName(QStringLiteral("mismatchHint"));
  confirmColumn->addWidget(m_mismatchHint, 0, Qt::AlignLeft);
  formColumn->addWidget(confirmBlock);

  m_submit = makeAuthSubmitButton();
  m_submit->setObjectName(QStringLiteral("submitButton"));
  formColumn->addWidget(m_submit);
  return form;
}

void RegisterView::connectEvents() {
  // Queued: the view model and the store announce a change before making
  // it, so the values are read once the change is complete.
  connect(&m_vm, &AppViewModel::objectWillChange, this, &RegisterView::redraw, Qt::QueuedConnection);
  connect(&m_lm, &LanguageManager::objectWillChange, this, &RegisterView::redraw, Qt::QueuedConnection);

  // Edits of the e-mail and of either password clear a shown error; the
  // nickname is optional and leaves it. Return does nothing in any field:
  // only the button sends the form.
  const auto clearingEdit = [this] {
    // Redrawing at once hides the error box without waiting for a queued redraw.
    m_vm.setAuthError(std::nullopt);
    redraw();
  };
  connect(m_email, &QLineEdit::textChanged, this, clearingEdit);
  // The password widgets wrap their line edits, so the signals come from edit().
  connect(m_password->edit(), &QLineEdit::textChanged, this, clearingEdit);
  connect(m_confirm->edit(), &QLineEdit::textChanged, this, clearingEdit);
  connect(m_nickname, &QLineEdit::textChanged, this, &RegisterView::redraw);

  connect(m_submit, &QAbstractButton::clicked, this, &RegisterView::submit);
  connect(m_back, &QAbstractButton::clicked, this, &RegisterView::returnToLogin);
  connect(m_loginLink, &QAbstractButton::clicked, this, &RegisterView::returnToLogin);
}

void RegisterView::submit() {
  // Only the e-mail is trimmed; whether the button can be pressed comes from canSubmit through
  // showAuthSubmitState in redraw.
  m_vm.register_(m_email->text().trimmed(), m_password->text(), m_nickname->text());
}

// Once the screen changes, the root view's queued redraw deletes this view, and the typed fields
// go with it.
void RegisterView::returnToLogin() {
  m_vm.setAuthError(std::nullopt);  // the login screen starts without an error
  m_vm.setScreen(Screen::login);
}

void RegisterView::redraw() {
  m_back->setText(lookup(m_lm, "back"));
  m_title->setText(lookup(m_lm, "create_account"));
  m_subtitle->setText(lookup(m_lm, "start_experience"));
  const std::optional<QString>& error = m_vm.authError();
  // An absent error hides the box, and its text is reset to empty so no stale message stays
  // behind.
  m_errorBox->setVisible(error.has_value());
  m_errorBox->setText(error.value_or(QString()));
  m_emailCaption->setText(lookup(m_lm, "email_label"));
  m_nicknameCaption->setText(lookup(m_lm, "nickname_optional"));
  m_passwordCaption->setText(lookup(m_lm, "password_min_8"));
  m_password->retranslate();
  m_confirmCaption->setText(lookup(m_lm, "confirm_password"));
  m_confirm->retranslate();
  m_mismatchHint->setText(lookup(m_lm, "password_mismatch"));
  // Run on every redraw, so the hint follows each keystroke in either password field.
  m_mismatchHint->setVisible(passwordMismatch());
  // Runs after the field texts are read, so the enabled state and the loading look match the
  // current input.
  showAuthSubmitState(*m_submit, canSubmit(), m_vm.authLoading(), lookup(m_lm, "register_button"));
  m_haveAccount->setText(lookup(m_lm, "have_account"));
  m_loginLink->setText(lookup(m_lm, "login_now"));
}

void RegisterView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  paintAuthBackground(painter, QRectF(rect()));
}

}  // namespace quillvane::app
