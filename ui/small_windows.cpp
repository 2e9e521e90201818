/*
 * Fills the about box and puts the licence agreement to the user. The agreement runs its modal
 * loop inside its own constructor, so whoever creates it waits there for the answer; if it was
 * accepted before, the loop is skipped.
 */
#include "ui/small_windows.h"

#include <QKeyEvent>

#include "ui/window_placement.h"
#include "ui_about_window.h"
#include "ui_license_agreement.h"
#include "workflow/product_texts.h"
#include "workflow/settings_store.h"

namespace velkora::ui {

TfmAbout::TfmAbout(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TfmAbout>()) {
  ui_->setupUi(this);
  connect(ui_->btClose, &QPushButton::clicked, this, [this] { btCloseClick(); });
  FormCreate();
}

TfmAbout::~TfmAbout() = default;

void TfmAbout::FormCreate() { ui_->Memo1->setPlainText(QString::fromStdString(AboutText())); }

TfmLicenseAgreement::TfmLicenseAgreement(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TfmLicenseAgreement>()) {
  ui_->setupUi(this);
  connect(ui_->Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(ui_->Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  ui_->Memo1->setPlainText(QString::fromStdString(AgreementText()));
  // Comes last because it may block in exec(): the buttons and the text must be ready by then.
  FormCreate();
}

TfmLicenseAgreement::~TfmLicenseAgreement() = default;

void TfmLicenseAgreement::FormCreate() {
  if (AgreementAcceptedBefore()) return;
  shown_ = true;
  // Not over its owner, the main window, which is not shown yet.
  CentreOnScreen(this);
  exec();
}

void TfmLicenseAgreement::keyPressEvent(QKeyEvent* event) {
  // Swallows Escape, which QDialog would otherwise turn into reject(), closing the window with
  // neither button pressed.
  if (event->matches(QKeySequence::Cancel)) return event->accept();
  QDialog::keyPressEvent(event);
}

void TfmLicenseAgreement::Button1Click() {
  StoreAgreementAcceptance();
  // Set before accept() lets the exec() in FormCreate return.
  agreementAccepted_ = true;
  accept();
}

}  // namespace velkora::ui
