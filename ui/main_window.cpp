#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include "ui/message_boxes.h"
#include "ui/selection_windows.h"
#include "ui/small_windows.h"
#include "ui_drive_selection.h"
#include "ui_main_window.h"
#include "workflow/log_file.h"
#include "workflow/opening_sequence.h"
#include "workflow/product_texts.h"
#include "workflow/remembered_choices.h"
#include "workflow/window_start.h"

namespace velkora::ui {
namespace {

const QColor kCopyrightGrey(128, 128, 128);

void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

void MakeBold(QWidget* widget, bool underline = false) {
  QFont font = widget->font();
  font.setBold(true);
  font.setUnderline(underline);
  widget->setFont(font);
}

QString Text(const std::string& text) { return QString::fromStdString(text); }

// A right-aligned label as wide as its text, its right edge kept: it takes
// clicks and shows its hand cursor over the text only, not over the empty
// space to its left.
void FitToTextAtRightEdge(QLabel* label) {
  const QRect at = label->geometry();
  const int width = label->sizeHint().width();
  label->setGeometry(at.right() + 1 - width, at.y(), width, at.height());
}

}  // namespace

// The main window's side of the opening: its boxes, the selection windows
// and its own labels.
class MainWindowOpening final : public OpeningWindows {
 public:
  explicit MainWindowOpening(TFmMain& window) : window_(window) {}

  void ShowWarning(const TaskDialogText& text) override { ShowTaskDialog(&window_, text, kIconWarning, kButtonOk); }
  void ShowFatalError(const std::string& text, const std::string& caption) override {
    ui::ShowFatalError(text, caption);
  }
  void StartupChecksPassed() override { window_.ShowProductTexts(); }
  bool ChooseSource(CopySession& session) override { return window_.choose_->ChooseSource(session); }
  bool ChooseTarget(CopySession& session) override { return window_.selectTarget_->ChooseTarget(session); }
  void ShowEndpoints(const std::string& sourceText, const std::string& targetText) override {
    window_.ShowEndpoints(sourceText, targetText);
  }

 private:
  TFmMain& window_;
};

TFmMain::TFmMain(std::vector<std::string> arguments, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFmMain>()), arguments_(std::move(arguments)) {
  ui_->setupUi(this);
  // Names are shown as they are, never read as markup.
  for (QLabel* label : {ui_->lbSourceDiskName, ui_->lbTargetdiskname}) label->setTextFormat(Qt::PlainText);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // 366, 50 and 50 pixels; the last panel takes the rest of the bar, as the
  // last panel of a status bar does, so that the target's name shows.
  const int widths[] = {366, 50, 0};
  for (int i = 0; i < 3; ++i) {
    statusPanels_[i] = new QLabel(ui_->StatusBar);
    statusPanels_[i]->setTextFormat(Qt::PlainText);
    statusPanels_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    if (widths[i] > 0) statusPanels_[i]->setFixedWidth(widths[i]);
    ui_->StatusBar->addWidget(statusPanels_[i], widths[i] > 0 ? 0 : 1);
  }
  statusPanels_[1]->setAlignment(Qt::AlignCenter);
  statusPanels_[1]->setText(QStringLiteral(">>>"));
  connect(ui_->btRunBenchmarks, &QPushButton::clicked, this, [this] { btRunBenchmarksClick(); });
  connect(ui_->btStop, &QPushButton::clicked, this, [this] { btStopClick(); });
  // Off unless the user chose it before: a plain copy stays as it always was.
  ui_->cbVerify->setChecked(RememberedVerify());
  connect(ui_->cbVerify, &QCheckBox::clicked, this, [this](bool checked) { cbVerifyClick(checked); });
  ui_->Log_BenchMark->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ui_->Log_BenchMark, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { ShowLogMenu(position); });
  ui_->lbAbout->installEventFilter(this);
  ui_->lbCopyright->installEventFilter(this);
  FormCreate();
}

// A copy still running when the window goes (the program was ended some
// other way) is stopped and waited for: the endpoints must not go first.
TFmMain::~TFmMain() { copyWorker_.reset(); }

void TFmMain::SetWindows(TFmChoose* choose, TfmSelectTarget* selectTarget, TfmAbout* about) {
  choose_ = choose;
  selectTarget_ = selectTarget;
  about_ = about;
}

void TFmMain::FormCreate() {
  ui_->pages->setCurrentIndex(0);
  QFont windowFont = font();
  UseIconTitleFont(windowFont);
  UseCalibriFont(windowFont);
  setFont(windowFont);
  MakeBold(ui_->lbSourceDiskName);
  MakeBold(ui_->lbTargetdiskname);
  FitToTextAtRightEdge(ui_->lbAbout);
}

bool TFmMain::StartupChecks() {
  MainWindowOpening opening(*this);
  return RunStartupChecks(arguments_, log_, opening);
}

void TFmMain::ShowProductTexts() {
  choose_->setWindowTitle(Text(SelectionWindowTitle("SOURCE")));
  choose_->Form().lbProgramName->setText(Text(ProgramNameBanner()));
  selectTarget_->setWindowTitle(Text(SelectionWindowTitle("TARGET")));
  selectTarget_->Form().lbProgramName->setText(Text(ProgramNameBanner()));
  setWindowTitle(Text(MainWindowTitle()));
  // The task bar shows the main window's title; an application display name
  // would be appended by Qt to every other window's title as well.
  for (QLabel* label : {ui_->lbCopyright, choose_->Form().lbCopyright, selectTarget_->Form().lbCopyright})
    label->setText(QString::fromUtf8(kCopyrightNotice));
  SetCopyrightColour(kCopyrightGrey);
  MakeBold(ui_->lbCopyright);
  SetTextColour(ui_->lbAbout, Qt::blue);
  QFont aboutFont = ui_->lbAbout->font();
  aboutFont.setUnderline(true);
  ui_->lbAbout->setFont(aboutFont);
  MakeBold(ui_->StatusBar);
  for (QLabel* label : {ui_->lbAbout, ui_->lbCopyright}) FitToTextAtRightEdge(label);
}

void TFmMain::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shownBefore_) return;
  shownBefore_ = true;
  // The sequence runs once the window is on the screen, from the event loop.
  QTimer::singleShot(0, this, [this] { FormShow(); });
}

// A fatal error has already ended every event loop; a closed selection
// window ends the program here.
void TFmMain::FormShow() {
  MainWindowOpening opening(*this);
  switch (RunOpeningSequence(session_, log_, arguments_, opening)) {
    case OpeningEnd::Ready: emit Ready(); break;
    case OpeningEnd::Quit: QCoreApplication::quit(); break;
    case OpeningEnd::Failed: break;
  }
}

void TFmMain::ShowEndpoints(const std::string& sourceText, const std::string& targetText) {
  ui_->lbSourceDiskName->setText(Text(sourceText));
  statusPanels_[0]->setText(ui_->lbSourceDiskName->text());
  ui_->lbTargetdiskname->setText(Text(targetText));
  statusPanels_[2]->setText(ui_->lbTargetdiskname->text());
}

// START is off from the moment the copy goes ahead (at once for an image
// target, after the Yes for a drive) until START has ended; it stays on while
// the overwrite question is open.
void TFmMain::btRunBenchmarksClick() {
  if (CopyInProgress() || !EndpointsOpen()) return;
  if (session_.State().Target().IsFile) ui_->btRunBenchmarks->setEnabled(false);
  const StartOptions options = WindowStartOptions(session_, ui_->cbVerify->isChecked());
  // The choice holds for the START that runs: changing it now would not.
  ui_->cbVerify->setEnabled(false);
  // Each action runs on this window's thread, in the order posted.
  auto post = [this](Action action) { QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection); };
  copyWorker_ =
      std::make_unique<CopyWorker>(*this, post, session_, options, log_.Debug(), ui_->lbSpeed->text().toStdString());
}

void TFmMain::btStopClick() {
  if (copyWorker_) copyWorker_->RequestStop();
}

void TFmMain::cbVerifyClick(bool checked) { RememberVerify(checked); }

// The memo's own actions (copy, select all) and the one that keeps the log.
void TFmMain::ShowLogMenu(const QPoint& position) {
  std::unique_ptr<QMenu> menu(ui_->Log_BenchMark->createStandardContextMenu());
  menu->setObjectName(QStringLiteral("LogMenu"));
  menu->addSeparator();
  connect(menu->addAction(QStringLiteral("Save log")), &QAction::triggered, this, [this] { SaveLogClick(); });
  menu->exec(ui_->Log_BenchMark->viewport()->mapToGlobal(position));
}

void TFmMain::SaveLogClick() {
  FileDialogRequest request;
  request.save = true;
  request.nameFilters = NameFiltersOf("Log file|*.log|All Files|*.*");
  request.defaultSuffix = QStringLiteral("log");
  const std::optional<FileChoice> choice = RunFileDialog(this, request);
  if (!choice) return;
  const std::string path = LocalPath(choice->path);
  // The memo shows each line as it was added, timestamps included.
  const QByteArray text = (ui_->Log_BenchMark->toPlainText() + QLatin1Char('\n')).toUtf8();
  if (Status saved = SaveLogText(path, std::string_view(text.constData(), text.size())); !saved)
    ShowTaskDialog(this, UnsavedLog(EscapeControlCharacters(saved.Error().text)), kIconError, kButtonOk);
}

void TFmMain::ReportIncompleteTarget(const StartResult& result) {
  if (const std::optional<std::string> text = IncompleteTargetReport(session_, result))
    ShowTaskDialog(this, "Warning", "", *text, kIconWarning, kButtonOk);
}

void TFmMain::CopyEnded(const StartResult& result) {
  copyWorker_.reset();
  lastOutcome_ = result.outcome;
  ui_->btRunBenchmarks->setEnabled(true);
  ui_->btStop->setEnabled(false);
  ui_->cbVerify->setEnabled(true);
  if (const std::optional<TaskDialogText> report = NotMountedAgainReport(result))
    ShowTaskDialog(this, *report, kIconWarning, kButtonOk);
  // A window being closed says nothing more: the program is ending.
  if (!closeAfterCopy_) ReportIncompleteTarget(result);
  emit CopyFinished();
  if (closeAfterCopy_) close();
}

bool TFmMain::AskOverwrite(const std::string& targetText) {
  // The program was asked to end before the question could be shown.
  if (closeAfterCopy_) return false;
  // Cancel is the default button: a key still held from an earlier box,
  // Return repeating, must not overwrite a drive. Only a deliberate Yes
  // does: a click, or its key.
  // The text comes with its names escaped, and its line breaks are its own.
  const bool yes = ShowTaskDialog(this, OverwriteConfirmation(targetText), kIconWarning, kButtonYes | kButtonCancel,
                                  kButtonCancel) == kResultYes;
  if (yes) ui_->btRunBenchmarks->setEnabled(false);
  return yes;
}

// Stop is on only while the job runs; START stays off until START has ended
// (CopyEnded), through the release of the drives after the job.
void TFmMain::CopyRunning(bool running) {
  if (running) ui_->btRunBenchmarks->setEnabled(false);
  ui_->btStop->setEnabled(running);
  if (running) ui_->btStop->setFocus();
}

void TFmMain::closeEvent(QCloseEvent* event) {
  if (copyWorker_) {
    // The job still reads and writes through the endpoints: stop it at the
    // end of its block, and close once it has let them go.
    copyWorker_->RequestStop();
    copyWorker_->AbandonQuestion();
    closeAfterCopy_ = true;
    // An overwrite question still open is answered no: nothing may start
    // once the program has been asked to end.
    for (QMessageBox* box : findChildren<QMessageBox*>(QStringLiteral("TaskDialog"))) box->reject();
    event->ignore();
    return;
  }
  FormClose();
  // Not QDialog's own handling: it closes through reject(), which Escape
  // must not reach.
  event->accept();
}

void TFmMain::FormClose() { session_.Close(); }

void TFmMain::AppendLogLine(const std::string& line) { ui_->Log_BenchMark->appendPlainText(Text(line)); }
void TFmMain::SetProgress(int percent) { ui_->pbCurrentTask->setValue(percent); }
void TFmMain::SetPercentText(const std::string& text) { ui_->lbCurrentPercent->setText(Text(text)); }
void TFmMain::SetPositionText(const std::string& text) { ui_->lbCurrentPosition->setText(Text(text)); }
void TFmMain::SetSpeedText(const std::string& text) { ui_->lbSpeed->setText(Text(text)); }

void TFmMain::lbAboutClick() { about_->exec(); }

void TFmMain::lbCopyrightClick() { QDesktopServices::openUrl(QUrl(QLatin1String(kMakerWebAddress))); }

void TFmMain::SetCopyrightColour(const QColor& colour) { SetTextColour(ui_->lbCopyright, colour); }

bool TFmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_->lbAbout && event->type() == QEvent::MouseButtonRelease) {
    // A click is the left button's; another button opens nothing.
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) lbAboutClick();
  } else if (watched == ui_->lbCopyright) {
    const auto* mouse = dynamic_cast<QMouseEvent*>(event);
    const bool left = mouse && mouse->button() == Qt::LeftButton;
    switch (event->type()) {
      case QEvent::Enter: SetCopyrightColour(Qt::blue); break;
      case QEvent::Leave: SetCopyrightColour(kCopyrightGrey); break;
      case QEvent::MouseButtonPress:
        if (left) SetCopyrightColour(Qt::red);
        break;
      case QEvent::MouseButtonRelease:
        if (left) {
          SetCopyrightColour(kCopyrightGrey);
          lbCopyrightClick();
        }
        break;
      default: break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace velkora::ui
