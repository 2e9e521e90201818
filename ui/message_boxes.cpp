#include "ui/message_boxes.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <cstdlib>

namespace velkora::ui {
namespace {

constexpr int kStatusFatalError = 1;

UserStandIn* standIn = nullptr;

QMessageBox::Icon IconOf(int icon) {
  switch (icon) {
    case kIconInformation: return QMessageBox::Information;
    case kIconWarning: return QMessageBox::Warning;
    case kIconError: return QMessageBox::Critical;
    case kIconQuestion: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
  }
}

QMessageBox::StandardButtons ButtonsOf(int buttons) {
  QMessageBox::StandardButtons set;
  if (buttons & kButtonOk) set |= QMessageBox::Ok;
  if (buttons & kButtonYes) set |= QMessageBox::Yes;
  if (buttons & kButtonNo) set |= QMessageBox::No;
  if (buttons & kButtonCancel) set |= QMessageBox::Cancel;
  if (buttons & kButtonRetry) set |= QMessageBox::Retry;
  if (buttons & kButtonClose) set |= QMessageBox::Close;
  if (!set) set = QMessageBox::Ok;
  return set;
}

int ResultOf(int button) {
  switch (button) {
    case QMessageBox::Cancel: return kResultCancel;
    case QMessageBox::Retry: return kResultRetry;
    case QMessageBox::Yes: return kResultYes;
    case QMessageBox::No: return kResultNo;
    case QMessageBox::Close: return kResultAbort;
    default: return kResultOk;
  }
}

// Names and paths are shown as they are: never read as markup.
void MakeLabelsPlain(QMessageBox& box, bool boldTitle) {
  for (QLabel* label : box.findChildren<QLabel*>()) {
    label->setTextFormat(Qt::PlainText);
    if (boldTitle && label->objectName() == QLatin1String("qt_msgbox_label")) {
      QFont font = label->font();
      font.setBold(true);
      label->setFont(font);
    }
  }
}

int RunBox(QMessageBox& box) {
  if (standIn) return standIn->AnswerBox(box);
  box.exec();
  // A box closed by Escape or its close box reports its escape button.
  QAbstractButton* clicked = box.clickedButton();
  return clicked ? box.standardButton(clicked) : QMessageBox::Cancel;
}

}  // namespace

void SetUserStandIn(UserStandIn* newStandIn) { standIn = newStandIn; }

int ShowTaskDialog(QWidget* owner, const std::string& caption, const std::string& title, const std::string& body,
                   int icon, int buttons) {
  QMessageBox box(IconOf(icon), QString::fromStdString(caption), {}, ButtonsOf(buttons), owner);
  box.setObjectName(QStringLiteral("TaskDialog"));
  box.setTextFormat(Qt::PlainText);
  if (title.empty()) {
    box.setText(QString::fromStdString(body));
  } else {
    box.setText(QString::fromStdString(title));
    box.setInformativeText(QString::fromStdString(body));
  }
  if (buttons & kButtonCancel) box.setEscapeButton(QMessageBox::Cancel);
  MakeLabelsPlain(box, !title.empty());
  return ResultOf(RunBox(box));
}

int ShowTaskDialog(QWidget* owner, const TaskDialogText& text, int icon, int buttons) {
  return ShowTaskDialog(owner, text.caption, text.title, text.body, icon, buttons);
}

void ShowFatalError(const std::string& text, const std::string& caption) {
  ShowTaskDialog(nullptr, caption, {}, text, kIconError, kButtonOk);
  QCoreApplication::exit(kStatusFatalError);
}

std::optional<FileChoice> RunFileDialog(QWidget* owner, const FileDialogRequest& request) {
  if (standIn) return standIn->ChooseFile(owner, request);
  QFileDialog dialog(owner);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setNameFilters(request.nameFilters);
  if (request.filterIndex >= 1 && request.filterIndex <= request.nameFilters.size())
    dialog.selectNameFilter(request.nameFilters[request.filterIndex - 1]);
  if (!request.directory.isEmpty()) dialog.setDirectory(request.directory);
  dialog.setDefaultSuffix(request.defaultSuffix);
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return FileChoice{dialog.selectedFiles().constFirst(),
                    static_cast<int>(request.nameFilters.indexOf(dialog.selectedNameFilter())) + 1};
}

QStringList NameFiltersOf(const std::string& pipeSeparated) {
  const QStringList parts = QString::fromStdString(pipeSeparated).split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString pattern = parts[i + 1] == QLatin1String("*.*") ? QStringLiteral("*") : parts[i + 1];
    filters << parts[i] + QStringLiteral(" (") + pattern + u')';
  }
  return filters;
}

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString DisplayPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

bool IsVistaOrLater() { return true; }

void UseIconTitleFont(QFont& font) { font = QFontDatabase::systemFont(QFontDatabase::GeneralFont); }

void UseCalibriFont(QFont& font) {
  const QString calibri = QStringLiteral("Calibri");
  if (!IsVistaOrLater() || font.family().compare(calibri, Qt::CaseInsensitive) == 0) return;
  if (!QFontDatabase::families().contains(calibri, Qt::CaseInsensitive)) return;
  font.setPointSizeF(font.pointSizeF() + 2);
  font.setFamily(calibri);
}

void UseExplorerTheme(QWidget*) {}

}  // namespace velkora::ui
