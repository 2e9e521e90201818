#include "ui/message_boxes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QSettings>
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

int RunBox(QMessageBox& box) { return standIn ? standIn->AnswerBox(box) : ExecBox(box); }

// Qt's file dialog keeps a memory of its own (history, last visited folder)
// in QtProject.conf in the user's settings folder, and opens in that last
// folder when it is given none. Our settings folder holds only our one-value
// files, and the dialogs open where the selection windows say: Qt's user
// settings are sent to a folder that cannot exist (a path below /dev/null),
// where nothing is read and nothing can be written.
void KeepQtSettingsOut() {
  static const bool kept = [] {
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
      QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    return true;
  }();
  (void)kept;
}

}  // namespace

void SetUserStandIn(UserStandIn* newStandIn) { standIn = newStandIn; }

int ShowTaskDialog(QWidget* owner, const std::string& caption, const std::string& title, const std::string& body,
                   int icon, int buttons, int defaultButton) {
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
  if (defaultButton & buttons)
    box.setDefaultButton(static_cast<QMessageBox::StandardButton>(ButtonsOf(defaultButton & buttons).toInt()));
  MakeLabelsPlain(box, !title.empty());
  return ResultOf(RunBox(box));
}

int ShowTaskDialog(QWidget* owner, const TaskDialogText& text, int icon, int buttons, int defaultButton) {
  return ShowTaskDialog(owner, text.caption, text.title, text.body, icon, buttons, defaultButton);
}

QMessageBox::StandardButton ExecBox(QMessageBox& box) {
  box.exec();
  // A box closed by Escape or its close box reports its escape button.
  QAbstractButton* clicked = box.clickedButton();
  return clicked ? box.standardButton(clicked) : QMessageBox::Cancel;
}

void ShowFatalError(const std::string& text, const std::string& caption) {
  ShowTaskDialog(nullptr, caption, {}, text, kIconError, kButtonOk);
  QCoreApplication::exit(kStatusFatalError);
}

std::optional<FileChoice> RunFileDialog(QWidget* owner, const FileDialogRequest& request) {
  return standIn ? standIn->ChooseFile(owner, request) : ExecFileDialog(owner, request);
}

std::optional<FileChoice> ExecFileDialog(QWidget* owner, const FileDialogRequest& request) {
  KeepQtSettingsOut();
  QFileDialog dialog(owner);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setNameFilters(request.nameFilters);
  if (request.filterIndex >= 1 && request.filterIndex <= request.nameFilters.size())
    dialog.selectNameFilter(request.nameFilters[request.filterIndex - 1]);
  // Without a remembered folder, the dialog's own default: the working
  // folder, never the folder an earlier dialog of this run was left in.
  dialog.setDirectory(request.directory.isEmpty() ? QDir::currentPath() : request.directory);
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
