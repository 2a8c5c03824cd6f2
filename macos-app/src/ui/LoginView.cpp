/*
 * Builds the sign-in screen once, wires its signals, then keeps every shown text in step through
 * redraw. buildLayout creates the widgets and keeps the ones redraw needs; connectEvents links the
 * view model's and the language store's change announcements to redraw, and the fields and buttons
 * to clearing the error, submitting or switching to registration. Each redraw reads the
 * translations, the account error and the loading flag afresh, so it gives the same result however
 * often or in whatever order changes arrive. The constructor's order matters: the widgets must
 * exist before any connection or redraw touches them.
 */
#include "ui/LoginView.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "i18n/LanguageManager.hpp"
#include "model/AppViewModel.hpp"
#include "ui/AuthPieces.hpp"
#include "ui/Buttons.hpp"
#include "ui/LanguagePickerView.hpp"
#include "ui/Theme.hpp"

namespace quillvane::app {

namespace {

constexpr int kSideMargin = 28;
constexpr int kTopMargin = 20;
constexpr qreal kLogoSize = 72.0;
constexpr int kCardPadding = 20;
constexpr int kCardSpacing = 16;

// Turns a plain C string key such as "login_title" into the store's lookup.
QString lookup(const LanguageManager& lm, const char* key) { return lm.t(QLatin1String(key)); }

}  // namespace

LoginView::LoginView(AppViewModel& vm, LanguageManager& lm, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_lm(lm) {
  setObjectName(QStringLiteral("LoginView"));
  buildLayout();
  connectEvents();
  redraw();
}

bool LoginView::canSubmit() const {
  // The texts are checked as typed, so a field holding only spaces counts as filled; the loading
  // flag stops a second sign-in while one is running.
  return !m_email->text().isEmpty() && !m_password->text().isEmpty() && !m_vm.authLoading();
}

void LoginView::buildLayout() {
  QVBoxLayout* column = addScrollingColumn(this);

  auto* languageRow = new QHBoxLayout;
  languageRow->setContentsMargins(kSideMargin, kTopMargin, kSideMargin, 0);
  languageRow->addStretch(1);
  // Created without a parent; the layout hands it to the column's widget.
  auto* picker = new LanguagePickerView(m_lm);
  picker->setObjectName(QStringLiteral("languagePicker"));
  languageRow->addWidget(picker);
  column->addLayout(languageRow);

  // The spacings between the picker, logo, title, slogan and card are fixed points.
  column->addSpacing(32);
  column->addWidget(new LogoView(kLogoSize), 0, Qt::AlignHCenter);
  column->addSpacing(16);
  QLabel* title = makeLabel(26, QFont::Bold, clrTextPrimary());
  title->setObjectName(QStringLiteral("titleLabel"));
  title->setText(QStringLiteral("Quillvane"));  // the product name, never translated
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addSpacing(4);
  m_slogan = makeLabel(13, QFont::Normal, clrTextSecondary());
  m_slogan->setObjectName(QStringLiteral("sloganLabel"));
  column->addWidget(m_slogan, 0, Qt::AlignHCenter);
  column->addSpacing(36);

  auto* form = new QWidget;
  auto* formColumn = new QVBoxLayout(form);
  formColumn->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
  formColumn->setSpacing(kCardSpacing);
  m_heading = makeLabel(18, QFont::DemiBold, clrTextPrimary());
  m_heading->setObjectName(QStringLiteral("headingLabel"));
  formColumn->addWidget(m_heading, 0, Qt::AlignLeft);
  m_errorBox = new ErrorBox;
  m_errorBox->setObjectName(QStringLiteral("errorBox"));
  formColumn->addWidget(m_errorBox);
  m_email = makeAuthLineEdit();
  m_email->setObjectName(QStringLiteral("emailField"));
  // fieldGroup fills m_emailCaption through the pointer it is given; redraw later sets that
  // caption's text and relies on it being there.
  formColumn->addWidget(fieldGroup(&m_emailCaption, authFieldStyle(m_email)));
  m_password = new PasswordField(m_lm);
  m_password->setObjectName(QStringLiteral("passwordField"));
  formColumn->addWidget(fieldGroup(&m_passwordCaption, authFieldStyle(m_password)));
  m_submit = makeAuthSubmitButton();
  m_submit->setObjectName(QStringLiteral("submitButton"));
  formColumn->addWidget(m_submit);

  auto* cardRow = new QHBoxLayout;
  cardRow->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
  // The card takes the form's widget, and the row's margins keep it kSideMargin from each edge.
  cardRow->addWidget(cardStyle(form));
  column->addLayout(cardRow);

  column->addSpacing(20);
  auto* linkRow = new QHBoxLayout;
  linkRow->setSpacing(0);
  linkRow->addStretch(1);
  m_noAccount = makeLabel(14, QFont::Normal, clrTextSecondary());
  m_noAccount->setObjectName(QStringLiteral("noAccountLabel"));
  linkRow->addWidget(m_noAccount, 0, Qt::AlignVCenter);
  m_registerLink = new TextButton(systemFont(14, QFont::DemiBold), clrPrimary());
  m_registerLink->setObjectName(QStringLiteral("registerLink"));
  linkRow->addWidget(m_registerLink, 0, Qt::AlignVCenter);
  linkRow->addStretch(1);
  column->addLayout(linkRow);
  column->addSpacing(40);
  column->addStretch(1);
}

void LoginView::connectEvents() {
  // Queued: the view model and the store announce a change before making
  // it, so the values are read once the change is complete.
  connect(&m_vm, &AppViewModel::objectWillChange, this, &LoginView::redraw, Qt::QueuedConnection);
  connect(&m_lm, &LanguageManager::objectWillChange, this, &LoginView::redraw, Qt::QueuedConnection);

  // Any edit of either text clears a shown error at the first keystroke.
  const auto edited = [this] {
    // The direct redraw hides the error box at once and updates the button's enabled state on
    // every keystroke, without waiting for the queued announcement.
    m_vm.setAuthError(std::nullopt);
    redraw();
  };
  connect(m_email, &QLineEdit::textChanged, this, edited);
  connect(m_password->edit(), &QLineEdit::textChanged, this, edited);
  // Return sends the form from the password field only, and only when the
  // button could be pressed; Return in the e-mail field does nothing.
  connect(m_password->edit(), &QLineEdit::returnPressed, this, [this] {
    // The same test that decides the button's state, so Return cannot start a sign-in the button
    // would not allow.
    if (canSubmit()) submit();
  });
  connect(m_submit, &QAbstractButton::clicked, this, &LoginView::submit);
  connect(m_registerLink, &QAbstractButton::clicked, this, &LoginView::openRegistration);
}

// The trimming applies to the e-mail only; an e-mail of only blanks passes canSubmit and is sent
// empty.
void LoginView::submit() { m_vm.login(m_email->text().trimmed(), m_password->text()); }

void LoginView::openRegistration() {
  m_vm.setAuthError(std::nullopt);  // the registration screen starts without an error
  m_vm.setScreen(Screen::register_);
}

void LoginView::redraw() {
  // Every text is set again on each call, so a change of language reaches all of them at the next
  // redraw.
  m_slogan->setText(lookup(m_lm, "slogan"));
  m_heading->setText(lookup(m_lm, "login_title"));
  const std::optional<QString>& error = m_vm.authError();
  // With no error, value_or clears the hidden box, so no old message is left behind for the next
  // time it shows.
  m_errorBox->setVisible(error.has_value());
  m_errorBox->setText(error.value_or(QString()));
  m_emailCaption->setText(lookup(m_lm, "email_label"));
  m_passwordCaption->setText(lookup(m_lm, "password_label"));
  // The password field refreshes its own texts in the current language.
  m_password->retranslate();
  // The enabled state, the loading look and the label come together from the view model and the
  // typed texts.
  showAuthSubmitState(*m_submit, canSubmit(), m_vm.authLoading(), lookup(m_lm, "login_button"));
  m_noAccount->setText(lookup(m_lm, "no_account"));
  m_registerLink->setText(lookup(m_lm, "register_now"));
}

void LoginView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  paintAuthBackground(painter, QRectF(rect()));
}

}  // namespace quillvane::app
