// CDictDlg: pages, loading and applying settings and rules, and the
// editing of the rule and PLS lists.
#include "dict_dlg.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <filesystem>

#include "own_voice.h"
#include "tavro/gui/link_opener.h"
#include "tavro/platform/folders.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"
#include "tavro/sapi/voice_settings.h"

namespace {

// The width that leaves 12 pixels each side of a button's text and icon.
int roomyButtonWidth(const QPushButton &button) {
  // Drops mnemonic markers before measuring: each '&' not followed by another '&' is removed, so
  // "&Apply" is measured as "Apply" and "&&" as a single "&".
  QString text = button.text();
  text.remove(QRegularExpression("&(?!&)"));
  // The added 24 is the 12 pixels on each side of the text.
  int width = button.fontMetrics().horizontalAdvance(text.trimmed()) + 24;
  // An icon adds its own width plus a 4-pixel gap to the text width.
  if (!button.icon().isNull())
    width += button.iconSize().width() + 4;
  return width;
}

// Language values compared with language_: the first and third widen the page list, and the second
// picks the PL help folder.
constexpr std::uint32_t kGerman = 1031;
constexpr std::uint32_t kPolish = 1045;
constexpr std::uint32_t kSpanish = 1034;

// Dialog values: the read default and, with defaults, the value shown.
constexpr std::uint32_t kNormalRadio = 1;
constexpr std::uint32_t kSentencePauseMs = 400;
constexpr std::uint32_t kParagraphPauseMs = 700;

// The seven boxes of characters to ignore stand for bits 1 to 7.
constexpr int kSkipBoxes = 7;

// The manager's interface profile (HKLM, 32-bit view, where the manager
// writes it); "none" hides the contact sentence.
bool managerProfileIsNone() {
  // Any failure to open the key returns false, so the contact sentence stays shown.
  platform::RegKey *key = nullptr;
  if (platform::reg_open_key(platform::kHkeyLocalMachine, u"Software\\TAVRO\\TAVRO Pilothub",
                             platform::kKeyRead | platform::kKeyWow64_32Key, &key) != 0)
    return false;
  // The buffer holds 260 char16_t values; size is passed in bytes, 520.
  char16_t text[260] = {};
  std::uint32_t type = 0;
  std::uint32_t size = sizeof text;
  // Only string types count, with at least one char16_t read and the last one a terminator, so the
  // string_view below ends inside the buffer. For example, "none" plus its terminator is 10 bytes,
  // and text[10 / 2 - 1] is text[4], which must be 0.
  bool read = platform::reg_query_value(key, u"profile", &type, text, &size) == 0 &&
              (type == platform::kRegSz || type == platform::kRegExpandSz) && size >= 2 &&
              text[size / 2 - 1] == 0;
  platform::reg_close_key(key);
  // The comparison ignores case, so "NONE" also hides the sentence.
  return read && platform::equal_nocase(std::u16string_view(text), u"none");
}

// An empty path is never a folder. The error_code overload turns a missing or unreadable path into
// false instead of an exception.
bool isFolder(const std::u16string &path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(platform::utf16_to_utf8(path), ec);
}

} // namespace

CDictDlg::CDictDlg(int page, SdkApi *api, VoiceSettings *settings, const char *version,
                   std::uint32_t language, QWidget *parent)
    : QDialog(parent, Qt::Dialog), language_(language), version_(version),
      page_(page), engine_{api, settings}, settings_(settings) {
  // setupUi must run first: the lines below read the form's label text and widgets.
  ui.setupUi(this);
  // The label still holds the form's place markers here. loadAboutPage fills them into the label,
  // so each later About load, including one from Restore defaults, starts again from these saved
  // copies.
  voiceParamsTemplate_ = ui.c_lVoiceParams->text();
  voiceParamsAccessible_ = ui.c_lVoiceParams->accessibleName();
  // The page list is 90 pixels wide, 110 for German and Spanish, and wider
  // where a translated page name needs it, so that it never scrolls
  // sideways.
  int pagesWidth = language_ == kGerman || language_ == kSpanish ? 110 : 90;
  // The icon view puts its spacing on both sides of the widest item.
  pagesWidth = std::max(pagesWidth, ui.c_lwMenu->sizeHintForColumn(0) + 2 * ui.c_lwMenu->spacing() +
                                        2 * ui.c_lwMenu->frameWidth());
  // Equal minimum and maximum widths fix the list's width, so the splitting layout cannot shrink
  // or stretch it.
  ui.c_lwMenu->setMaximumWidth(pagesWidth);
  ui.c_lwMenu->setMinimumWidth(pagesWidth);
  // Buttons leave room beside their translated texts: a layout gives a
  // button its size hint, whose margins the longer translations fill.
  for (QPushButton *button : findChildren<QPushButton *>())
    button->setMinimumWidth(std::max(button->minimumWidth(), roomyButtonWidth(*button)));
  // Removes the title bar's context-help button.
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  // An empty Name keeps the title from the form.
  QString name = qstringOf(settings_->readStringW(u"Name"));
  if (!name.isEmpty())
    setWindowTitle(name);
  // The boxes align their descriptions in a fixed-pitch font, whichever
  // one the system has.
  QTreeWidgetItem *top = ui.c_twSkipChars->topLevelItem(0);
  // Assumes the tree has a top-level item whose children are the boxes of characters to ignore.
  for (int k = 0; k < top->childCount(); ++k) {
    QFont font = top->child(k)->font(0);
    font.setStyleHint(QFont::TypeWriter);
    top->child(k)->setFont(0, font);
  }

  // The first page is loaded directly, because the page stack's currentChanged is connected only
  // below.
  ui.c_lwMenu->setCurrentRow(page_);
  LoadPage(page_, false);
  if (managerProfileIsNone())
    ui.c_lDescription->hide();

  // Later page switches load the new page with stored values; loaded_ makes a second visit to a
  // page a no-op.
  connect(ui.c_swMainPanels, &QStackedWidget::currentChanged, this, &CDictDlg::OnPageChanged);
  connect(ui.c_btApply, &QPushButton::clicked, this, &CDictDlg::OnBtApply);
  connect(ui.c_btRestoreDefaults, &QPushButton::clicked, this, &CDictDlg::OnBtRestoreDefaults);
  connectEditing();
  // clicked fires only on user action, not on the setChecked calls of loadSettingsPage, so loading
  // leaves Apply as it is.
  for (QRadioButton *radio : {ui.c_rdBtnSentNormal, ui.c_rdBtnSentLong, ui.c_rdBtnSentUser,
                              ui.c_rdBtnSectNormal, ui.c_rdBtnSectLong, ui.c_rdBtnSectUser})
    connect(radio, &QRadioButton::clicked, this, &CDictDlg::EnableApply);
  for (QSpinBox *spin : {ui.c_sbSentTime, ui.c_sbSectTime})
    connect(spin, &QSpinBox::valueChanged, this, &CDictDlg::EnableApply);
  // Dropping items into the PLS list changes what ApplyPages writes, so it enables Apply.
  connect(ui.c_twPLS, &QPLSListCtrl::DropEventRecv, this, &CDictDlg::EnableApply);
  connect(ui.c_lVoiceParams, &QLabel::linkActivated, this, &CDictDlg::OnLinkActivated);
  connect(ui.c_lDescription, &QLabel::linkActivated, this, &CDictDlg::OnLinkActivated);

  // The help button is kept only if InstallDir/Help/ is a folder when the dialog is built; it is
  // not checked again later.
  if (isFolder(settings_->readStringW(u"InstallDir") + u"/Help/"))
    connect(ui.c_btHelp, &QPushButton::clicked, this, &CDictDlg::OnBtHelpClick);
  else
    ui.c_btHelp->hide();
}

CDictDlg::~CDictDlg() {
  // The loader is also a child of the dialog; deleting it here removes it before QObject's own
  // cleanup runs.
  delete loader_;
  // Restores the cursor if a load was still shown as pending.
  setWaitCursor(false);
}

void CDictDlg::connectEditing() {
  // Both rule views copy the selected rule's two texts into their own From and To edits.
  for (const RuleList &list : {wordList(), advancedList()}) {
    connect(list.view, &QDictView::SendSelFrom, list.from, &QLineEdit::setText);
    connect(list.view, &QDictView::SendSelTo, list.to, &QLineEdit::setText);
  }
  connect(ui.c_tvExceptionsSimple, &QDictView::InsertItemKeyPressed, this, &CDictDlg::OnSimpleAddNew);
  connect(ui.c_tvExceptionsSimple, &QDictView::DeleteItemKeyPressed, this, &CDictDlg::OnBtDeleteSimpleClick);
  connect(ui.c_leFromSimple, &QLineEdit::textChanged, this, &CDictDlg::OnSimpleTextChanged);
  connect(ui.c_leToSimple, &QLineEdit::textChanged, this, &CDictDlg::OnSimpleTextChanged);
  connect(ui.c_btEvAddSimple, &QPushButton::clicked, this, &CDictDlg::OnBtAddSimpleClick);
  connect(ui.c_btEvDeleteSimple, &QPushButton::clicked, this, &CDictDlg::OnBtDeleteSimpleClick);
  connect(ui.c_btEvChangeSimple, &QPushButton::clicked, this, &CDictDlg::OnBtChangeSimpleClick);

  connect(ui.c_tvExceptionsAdv, &QDictView::InsertItemKeyPressed, this, &CDictDlg::OnAdvAddNew);
  connect(ui.c_tvExceptionsAdv, &QDictView::DeleteItemKeyPressed, this, &CDictDlg::OnBtDeleteAdvClick);
  connect(ui.c_leFromAdv, &QLineEdit::textChanged, this, &CDictDlg::OnAdvTextChanged);
  connect(ui.c_leToAdv, &QLineEdit::textChanged, this, &CDictDlg::OnAdvTextChanged);
  connect(ui.c_btEvAddAdv, &QPushButton::clicked, this, &CDictDlg::OnBtAddAdvClick);
  connect(ui.c_btEvDeleteAdv, &QPushButton::clicked, this, &CDictDlg::OnBtDeleteAdvClick);
  connect(ui.c_btEvChangeAdv, &QPushButton::clicked, this, &CDictDlg::OnBtChangeAdvClick);

  connect(ui.c_lePLS, &QLineEdit::textChanged, this, &CDictDlg::OnPLSTextChanged);
  connect(ui.c_twPLS->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CDictDlg::OnPLSViewSelChanged);
  connect(ui.c_twPLS, &QPLSListCtrl::InsertItemKeyPressed, this, &CDictDlg::OnPLSAddNew);
  connect(ui.c_twPLS, &QPLSListCtrl::DeleteItemKeyPressed, this, &CDictDlg::OnBtDeletePLSClick);
  connect(ui.c_btAddPLS, &QPushButton::clicked, this, &CDictDlg::OnBtAddPLSClick);
  connect(ui.c_btDelPLS, &QPushButton::clicked, this, &CDictDlg::OnBtDeletePLSClick);
  connect(ui.c_btChangePLS, &QPushButton::clicked, this, &CDictDlg::OnBtChangePLSClick);
}

// Qt stacks override cursors, so the flag makes this push at most once and restore only what it
// pushed; unbalanced calls would leave the wait cursor up.
void CDictDlg::setWaitCursor(bool up) {
  if (up == waitCursor_)
    return;
  waitCursor_ = up;
  if (up)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void CDictDlg::updatePageButtons() {
  // Help and Restore defaults mean nothing on the About page.
  bool about = ui.c_swMainPanels->currentIndex() == kAboutPage;
  ui.c_btHelp->setEnabled(!about);
  ui.c_btRestoreDefaults->setEnabled(!about);
}

void CDictDlg::LoadPage(int page, bool withDefaults) {
  // Both buttons are enabled first, so leaving the About page turns them back on.
  ui.c_btHelp->setEnabled(true);
  ui.c_btRestoreDefaults->setEnabled(true);
  switch (page) {
  case kLexiconPage:
    if (!loaded_[kLexiconPage])
      loadLexiconPage(withDefaults);
    break;
  case kSettingsPage:
    if (!loaded_[kSettingsPage])
      loadSettingsPage(withDefaults);
    break;
  case kAboutPage:
    ui.c_btHelp->setEnabled(false);
    ui.c_btRestoreDefaults->setEnabled(false);
    if (!loaded_[kAboutPage])
      loadAboutPage();
    break;
  // Any other index loads nothing.
  default:
    break;
  }
}

void CDictDlg::loadLexiconPage(bool withDefaults) {
  // Setting the boxes must not look like a user's change.
  disconnect(ui.c_twSkipChars, nullptr, this, nullptr);
  QTreeWidgetItem *top = ui.c_twSkipChars->topLevelItem(0);
  top->setExpanded(true);
  // Bit k+1 drives box k, and bit 0 is never used. For example, a stored value of 6 (bits 1 and 2)
  // checks boxes 0 and 1.
  std::uint32_t skip = withDefaults ? 0 : settings_->readDword(u"SkipChars", 0);
  for (int k = 0; k < kSkipBoxes && k < top->childCount(); ++k)
    top->child(k)->setCheckState(0, (skip >> (k + 1)) & 1 ? Qt::Checked : Qt::Unchecked);
  // Reconnected only after the boxes are set, so only user changes enable Apply.
  connect(ui.c_twSkipChars, &QTreeWidget::itemChanged, this, &CDictDlg::EnableApply);

  // The PLS list is always refilled from the stored locations, even when withDefaults is true.
  ui.c_twPLS->clear();
  for (const std::u16string &location : settings_->readGlobalPlsW())
    ui.c_twPLS->addItem(qstringOf(location));

  // The wait cursor stays up until DictsLoaded takes the result or reject cancels the load.
  setWaitCursor(true);
  // Set before the thread starts, so LoadPage does not start a second load while this one runs.
  loaded_[kLexiconPage] = true;
  // A single loader is made and then reused for every reload.
  if (loader_ == nullptr) {
    loader_ = new QLoadDictThread(&engine_, this);
    connect(loader_, &QLoadDictThread::loaded, this, &CDictDlg::DictsLoaded);
  }
  // A reload replaces a load that still runs.
  if (loader_->isRunning()) {
    // The cancelled run may still deliver its queued loaded() signal; DictsLoaded ignores it while
    // the new run has no outcome.
    loader_->SetCancel(true);
    loader_->wait();
  }
  loader_->SetDefaults(withDefaults);
  // These stay pending and false until DictsLoaded or finishLoad takes the new run's result.
  loadPending_ = true;
  rulesLoaded_ = false;
  loader_->Start();
}

void CDictDlg::loadSettingsPage(bool withDefaults) {
  loaded_[kSettingsPage] = true;
  struct Group {
    const char16_t *radio;
    const char16_t *ms;
    std::uint32_t defaultMs;
    QRadioButton *buttons[3];
    QSpinBox *spin;
  } groups[] = {
      {u"SentenceBreakRadio",
       u"SentenceBreakMs",
       kSentencePauseMs,
       {ui.c_rdBtnSentNormal, ui.c_rdBtnSentLong, ui.c_rdBtnSentUser},
       ui.c_sbSentTime},
      {u"ParagraphBreakRadio",
       u"ParagraphBreakMs",
       kParagraphPauseMs,
       {ui.c_rdBtnSectNormal, ui.c_rdBtnSectLong, ui.c_rdBtnSectUser},
       ui.c_sbSectTime},
  };
  for (const Group &g : groups) {
    // A stored radio value outside 1 to 3 leaves the buttons as they are; the pause is still
    // shown.
    std::uint32_t radio = withDefaults ? kNormalRadio : settings_->readDword(g.radio, kNormalRadio);
    std::uint32_t ms = withDefaults ? g.defaultMs : settings_->readDword(g.ms, g.defaultMs);
    if (radio >= 1 && radio <= 3)
      g.buttons[radio - 1]->setChecked(true);
    // Stored pauses above 10000 ms are shown as 10000, which keeps the cast to int in range.
    g.spin->setValue(static_cast<int>(std::min<std::uint32_t>(ms, 10000)));
  }
}

void CDictDlg::loadAboutPage() {
  loaded_[kAboutPage] = true;
  QString product = QString::fromUtf8(settings_->productName);
  QString row;
  QString accessible;
  // The OEM row and its spoken text are added only for products other than these two; for those
  // two, the %3 marker gets an empty row.
  if (product.compare("TAVRO 2 Voice", Qt::CaseInsensitive) != 0 &&
      product.compare("TAVRO 2 Telecom", Qt::CaseInsensitive) != 0) {
    // The texts are HTML-escaped because they go into the label's rich text.
    QString integrator = qstringOf(settings_->readStringW(u"IntegratorDesc")).toHtmlEscaped();
    QString integration = qstringOf(settings_->readStringW(u"IntegrationDesc")).toHtmlEscaped();
    row = QStringLiteral("<tr><td><p align=\"right\" style=\" margin-top:0px; margin-bottom:0px; "
                         "margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\"><span "
                         "style=\" font-size:10pt; font-weight:600;\">OEM:</span></p></td><td><p style=\" "
                         "margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
                         "-qt-block-indent:0; text-indent:0px;\"><span style=\" font-size:10pt;\"> %1 "
                         "(%2)</span></p></td></tr>")
              .arg(integrator, integration);
    accessible = QStringLiteral("OEM: %1 (%2),").arg(integrator, integration);
  }
  QString name = qstringOf(settings_->readStringW(u"Name")).toHtmlEscaped();
  // A null version shows as an empty text.
  QString version = QString::fromUtf8(version_ != nullptr ? version_ : "").toHtmlEscaped();
  // The visible template takes name, version and row; the accessible one takes name, OEM text and
  // version, in that order.
  ui.c_lVoiceParams->setText(voiceParamsTemplate_.arg(name, version, row));
  ui.c_lVoiceParams->setAccessibleName(voiceParamsAccessible_.arg(name, accessible, version));
}

void CDictDlg::OnPageChanged(int iCurrent) { LoadPage(iCurrent, false); }

void CDictDlg::EnableApply() { ui.c_btApply->setEnabled(true); }

void CDictDlg::DictsLoaded() {
  // A signal of an earlier, replaced run finds the current one without its
  // result yet: that run's own signal follows.
  if (!loadPending_ || loader_ == nullptr || loader_->outcome() == QLoadDictThread::Outcome::kNone)
    return;
  // The run has its result and is ending (loaded() is its last act).
  loader_->wait();
  loadPending_ = false;
  // Any outcome other than kLoaded keeps the rules the models already had; rulesLoaded_ stays
  // false, and ApplyPages then refuses to save the rules.
  rulesLoaded_ = loader_->outcome() == QLoadDictThread::Outcome::kLoaded;
  if (rulesLoaded_) {
    advancedRules_.resetRules(loader_->takeAdvancedRules());
    simpleRules_.resetRules(loader_->takeWordRules());
  }
  // setModel gives a view a new selection model, which is why both selectionChanged connections
  // are made again below; UniqueConnection stops a second connection to the same selection model.
  ui.c_tvExceptionsAdv->setModel(&advancedRules_);
  ui.c_tvExceptionsAdv->setCurrentIndex(advancedRules_.index(0, 0));
  // The word list is shown sorted through sorter_, while the advanced list shows its model's own
  // row order.
  sorter_.setSourceModel(&simpleRules_);
  ui.c_tvExceptionsSimple->setModel(&sorter_);
  ui.c_tvExceptionsSimple->sortByColumn(0, Qt::AscendingOrder);
  ui.c_tvExceptionsSimple->setCurrentIndex(sorter_.index(0, 0));
  ui.c_tvExceptionsAdv->FitColumns();
  ui.c_tvExceptionsSimple->FitColumns();
  connect(ui.c_tvExceptionsSimple->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CDictDlg::OnSimpleViewSelChanged, Qt::UniqueConnection);
  connect(ui.c_tvExceptionsAdv->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CDictDlg::OnAdvViewSelChanged, Qt::UniqueConnection);
  setWaitCursor(false);
}

bool CDictDlg::finishLoad() {
  // Runs DictsLoaded at once, so Apply before the queued signal arrives still gets the rules; the
  // late signal then finds loadPending_ false and returns.
  if (loader_ != nullptr && loadPending_) {
    loader_->wait();
    DictsLoaded();
  }
  return rulesLoaded_;
}

// Only pages that were loaded are written, so an unvisited page keeps its stored values.
QStringList CDictDlg::ApplyPages() {
  QStringList failures;
  QStringList values;
  RegistryKey &key = settings_->voiceKeyWritable;
  if (loaded_[kLexiconPage]) {
    bool rules = finishLoad();
    QTreeWidgetItem *top = ui.c_twSkipChars->topLevelItem(0);
    // The inverse of loadLexiconPage: checked box k sets bit k+1.
    std::uint32_t skip = 0;
    for (int k = 0; k < kSkipBoxes && k < top->childCount(); ++k)
      if (top->child(k)->checkState(0) == Qt::Checked)
        skip |= 1u << (k + 1);
    // Failed value names are gathered into one message at the end.
    if (!key.writeDword(u"SkipChars", skip))
      values << "SkipChars";
    std::vector<std::u16string> locations;
    for (int row = 0; row < ui.c_twPLS->count(); ++row)
      locations.push_back(ui.c_twPLS->item(row)->text().toStdU16String());
    if (!key.writeGlobalPls(locations))
      values << "GlobalPLS";
    // The rules are saved only if the models hold a fully loaded lexicon, so an unfinished or
    // failed load cannot overwrite the user's rules with a partial list.
    if (rules)
      saveLexicon(failures);
    else
      failures << tr("The rules were not saved: the lexicon could not be loaded.");
  }
  if (loaded_[kSettingsPage]) {
    // 1 for normal, 2 for long, and 3 otherwise, so a group with no button checked is written as
    // 3.
    auto radio = [](QRadioButton *normal, QRadioButton *longer) -> std::uint32_t {
      return normal->isChecked() ? 1 : longer->isChecked() ? 2 : 3;
    };
    struct Value {
      const char16_t *name;
      std::uint32_t value;
    } settings[] = {
        {u"SentenceBreakRadio", radio(ui.c_rdBtnSentNormal, ui.c_rdBtnSentLong)},
        {u"SentenceBreakMs", static_cast<std::uint32_t>(ui.c_sbSentTime->value())},
        {u"ParagraphBreakRadio", radio(ui.c_rdBtnSectNormal, ui.c_rdBtnSectLong)},
        {u"ParagraphBreakMs", static_cast<std::uint32_t>(ui.c_sbSectTime->value())},
    };
    for (const Value &v : settings)
      if (!key.writeDword(v.name, v.value))
        values << qstringOf(v.name);
  }
  // A single message lists every value that failed, joined by commas.
  if (!values.isEmpty())
    failures << tr("These values could not be written: %1.").arg(values.join(", "));
  return failures;
}

void CDictDlg::saveLexicon(QStringList &failures) {
  std::u16string target;
  if (!settings_->userLexiconCopyPath(target)) {
    failures << tr("The rules were not saved: this voice has no user lexicon.");
    return;
  }
  // The folder is the target path up to its last '/'.
  std::string folder = platform::utf16_to_utf8(target.substr(0, target.rfind(u'/')));
  // Folders are created with mode 0700.
  if (!platform::make_folders(folder, 0700)) {
    failures
        << tr("The rules were not saved: the folder %1 cannot be made.").arg(QString::fromStdString(folder));
    return;
  }
  try {
    // The lexicon is rebuilt from the models: it is cleared, then the word rules are added through
    // makeSimpleRule, then the advanced rules as plain pairs, and then it is saved to the target.
    // The word rules go in their model's order, not the sorted order shown.
    OwnVoice own(engine_.api, settings_->readStringA("VoiceLib64"), settings_->readStringA("VoiceData"));
    EngineVoice &voice = own.voice();
    voice.clearLexicon();
    for (const LexiconRule &rule : simpleRules_.rules())
      voice.addRule(makeSimpleRule(rule.From.toStdU16String(), rule.To.toStdU16String()));
    for (const LexiconRule &rule : advancedRules_.rules())
      voice.addRule({rule.From.toStdU16String(), rule.To.toStdU16String()});
    voice.saveLexicon(target);
  } catch (const tavro_sdk::Error &error) {
    failures << tr("The rules were not saved: %1").arg(QString::fromStdString(error.text));
  }
}

void CDictDlg::showFailures(const QStringList &failures) {
  QMessageBox::warning(this, tr("Warning!"),
                       tr("Some of your changes could not be saved:") + "\n\n" + failures.join("\n"));
}

void CDictDlg::OnBtApply() {
  // Apply is disabled even when some writes failed; the warning lists them.
  QStringList failures = ApplyPages();
  ui.c_btApply->setEnabled(false);
  if (!failures.isEmpty())
    showFailures(failures);
}

void CDictDlg::accept() {
  // On any failure the dialog stays open after the warning.
  QStringList failures = ApplyPages();
  if (!failures.isEmpty()) {
    showFailures(failures);
    return;
  }
  QDialog::accept();
}

void CDictDlg::reject() {
  // Waits for a cancelled load before closing, so the thread does not keep using engine_ and
  // settings_.
  if (loader_ != nullptr && loader_->isRunning()) {
    loader_->SetCancel(true);
    loader_->wait();
  }
  // Cleared so that a queued loaded() signal arriving after this is ignored.
  loadPending_ = false;
  setWaitCursor(false);
  QDialog::reject();
}

void CDictDlg::OnBtRestoreDefaults() {
  if (QMessageBox::warning(this, tr("Warning!"),
                           tr("Are you sure you want to restore default settings?\nAll your changes in "
                              "lexicons will be lost."),
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  // Every page is reloaded with defaults, so all of them count as loaded and the next Apply or OK
  // writes all of them.
  for (int page = 0; page < ui.c_swMainPanels->count(); ++page) {
    // loaded_ has three entries; only those are reset.
    if (page < 3)
      loaded_[page] = false;
    LoadPage(page, true);
  }
  // Loading the About page disabled these; the page shown decides.
  updatePageButtons();
}

// Links of the About voice page: the web and mail only, through the one
// link opener.
void CDictDlg::OnLinkActivated(QString sLink) {
  // Only web and mail links are opened.
  platform::open_link(sLink.toStdU16String(), {u"http", u"https", u"mailto"});
}

QString CDictDlg::HelpTopic() const {
  // The page is taken from the page list's current row.
  switch (ui.c_lwMenu->currentRow()) {
  case kLexiconPage: {
    static const char *const kTabs[] = {"lexicon.html#dict", "lexicon.html#skip", "lexicon.html#regex",
                                        "lexicon.html#pls"};
    int tab = ui.c_twLexicon->currentIndex();
    // The Lexicon page's topic follows its current tab; an index outside 0 to 3 gives no topic.
    return tab >= 0 && tab < 4 ? QString::fromLatin1(kTabs[tab]) : QString();
  }
  case kSettingsPage:
    return QStringLiteral("configuration.html");
  default:
    return QString();
  }
}

QString CDictDlg::HelpUrl(const QString &topic) const {
  std::u16string installDir = settings_->readStringW(u"InstallDir");
  if (installDir.empty())
    return QString();
  std::filesystem::path help = platform::utf16_to_utf8(installDir + u"/Help");
  // The PL folder is used only for Polish; every other language uses EN.
  std::filesystem::path page = help / (language_ == kPolish ? "PL" : "EN") / "index.html";
  // The page opened is the page checked: no link may lead out of Help.
  std::error_code ec;
  // canonical resolves links and fails on a missing path; either failure gives no URL.
  std::filesystem::path realHelp = std::filesystem::canonical(help, ec);
  if (ec)
    return QString();
  std::filesystem::path realPage = std::filesystem::canonical(page, ec);
  if (ec || !std::filesystem::is_regular_file(realPage, ec))
    return QString();
  // The help folder must match the start of the page path component by component, and the page
  // path must go at least one component further. For example, Help against Help/EN/index.html
  // leaves end at Help's end and rest at "EN", so the page is accepted.
  auto [end, rest] = std::mismatch(realHelp.begin(), realHelp.end(), realPage.begin(), realPage.end());
  if (end != realHelp.end() || rest == realPage.end())
    return QString();
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(realPage.string()));
  if (!topic.isEmpty()) {
    int hash = topic.indexOf('#');
    // For "lexicon.html#skip", the query is p=lexicon.html and the fragment is skip. For
    // "configuration.html", hash is -1; left(-1) returns the whole topic, and no fragment is set.
    url.setQuery("p=" + topic.left(hash));
    if (hash >= 0)
      url.setFragment(topic.mid(hash + 1));
  }
  return url.toString(QUrl::FullyEncoded);
}

void CDictDlg::OnBtHelpClick() {
  // No topic, as on the About page, means nothing is opened.
  QString topic = HelpTopic();
  if (topic.isEmpty())
    return;
  QString url = HelpUrl(topic);
  if (!url.isEmpty())
    platform::open_link(url.toStdU16String(), {u"file"});
}

// Editing of the two rule lists.

CDictDlg::RuleList CDictDlg::wordList() {
  // The word list is shown through sorter_, so its view rows must be mapped to model rows.
  return {ui.c_tvExceptionsSimple, ui.c_leFromSimple,     ui.c_leToSimple, ui.c_btEvAddSimple,
          ui.c_btEvDeleteSimple,   ui.c_btEvChangeSimple, &simpleRules_,   &sorter_};
}

CDictDlg::RuleList CDictDlg::advancedList() {
  // The advanced list has no proxy: its view rows are model rows.
  return {ui.c_tvExceptionsAdv, ui.c_leFromAdv,     ui.c_leToAdv,    ui.c_btEvAddAdv,
          ui.c_btEvDeleteAdv,   ui.c_btEvChangeAdv, &advancedRules_, nullptr};
}

namespace {

bool hasSelection(QAbstractItemView *view) {
  return view->selectionModel() != nullptr && view->selectionModel()->hasSelection();
}

int selectedRowCount(QAbstractItemView *view) {
  // Counts whole selected rows; Change works on one rule only.
  return view->selectionModel() != nullptr ? static_cast<int>(view->selectionModel()->selectedRows().size())
                                           : 0;
}

} // namespace

void CDictDlg::textChanged(const RuleList &list, const QString &text) {
  // text is whichever edit changed, From or To. Emptying either one disables Change. Change is
  // enabled only with a non-empty From and exactly one selected row; otherwise it is left as it
  // was.
  bool from = !list.from->text().isEmpty();
  if (text.isEmpty())
    list.change->setEnabled(false);
  else if (from && selectedRowCount(list.view) == 1)
    list.change->setEnabled(true);
  // For example, clearing To while From is filled disables both Add and Change.
  list.add->setEnabled(!text.isEmpty() && from);
}

void CDictDlg::selectionChanged(const RuleList &list) {
  // Both Add and Change need a selection and a non-empty From; Delete needs only a selection.
  bool selection = hasSelection(list.view);
  list.add->setEnabled(selection && !list.from->text().isEmpty());
  list.change->setEnabled(selection && !list.from->text().isEmpty());
  list.remove->setEnabled(selection);
}

void CDictDlg::addNew(const RuleList &list) {
  list.from->clear();
  list.to->clear();
  list.from->setFocus();
}

// An empty From is never added; To may be empty.
void CDictDlg::addRule(const RuleList &list) {
  if (list.from->text().isEmpty())
    return;
  QModelIndex added;
  QModelIndex existing;
  // On success, added is the new rule. On a duplicate, existing is the matching rule, which is
  // then made current, mapped through the proxy where there is one.
  bool ok = list.model->AddRule(list.from->text(), list.to->text(), added, existing);
  QModelIndex shown = ok ? added : existing;
  if (list.proxy != nullptr)
    shown = list.proxy->mapFromSource(shown);
  if (shown.isValid())
    list.view->setCurrentIndex(shown);
  if (ok) {
    EnableApply();
    return;
  }
  // A refusal with no matching rule gives no message.
  if (existing.isValid())
    QMessageBox::warning(this, tr("Warning!"), tr("The entered rule is already on the list!"));
}

void CDictDlg::deleteRules(const RuleList &list) {
  if (list.view->selectionModel() == nullptr)
    return;
  QModelIndexList selected = list.view->selectionModel()->selectedRows();
  if (selected.isEmpty())
    return;
  // firstShown ends as the smallest selected view row, which picks the row selected afterwards.
  int firstShown = selected.front().row();
  std::vector<int> rows;
  for (const QModelIndex &index : selected) {
    firstShown = std::min(firstShown, index.row());
    rows.push_back(list.proxy != nullptr ? list.proxy->mapToSource(index).row() : index.row());
  }
  // From the last model row down, so the rows still to go keep their place.
  std::sort(rows.rbegin(), rows.rend());
  for (int row : rows)
    list.model->removeRows(row, 1);
  QAbstractItemModel *shown = list.view->model();
  if (shown->rowCount() == 0)
    return;
  // Selects the row just above the first deleted one, kept within the rows left. For example,
  // deleting view rows 2 and 5 of 8 selects row 1, and deleting row 0 selects the new row 0.
  int row = std::min(std::max(firstShown - 1, 0), shown->rowCount() - 1);
  list.view->setCurrentIndex(shown->index(row, 0));
  list.view->selectionModel()->select(shown->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EnableApply();
}

void CDictDlg::changeRule(const RuleList &list) {
  // Works on the current index, not the whole selection.
  QModelIndex current = list.view->currentIndex();
  if (!current.isValid() || list.from->text().isEmpty())
    return;
  // A proxy row is mapped to its model row before the model is changed.
  int row = list.proxy != nullptr ? list.proxy->mapToSource(current).row() : current.row();
  list.model->ChangeRule(row, list.from->text(), list.to->text());
  EnableApply();
}

// Each slot passes its list's controls to the shared handler.
void CDictDlg::OnSimpleTextChanged(QString sText) { textChanged(wordList(), sText); }
void CDictDlg::OnSimpleViewSelChanged(QItemSelection, QItemSelection) { selectionChanged(wordList()); }
void CDictDlg::OnSimpleAddNew() { addNew(wordList()); }
void CDictDlg::OnBtAddSimpleClick() { addRule(wordList()); }
void CDictDlg::OnBtDeleteSimpleClick() { deleteRules(wordList()); }
void CDictDlg::OnBtChangeSimpleClick() { changeRule(wordList()); }
void CDictDlg::OnAdvTextChanged(QString sText) { textChanged(advancedList(), sText); }
void CDictDlg::OnAdvViewSelChanged(QItemSelection, QItemSelection) { selectionChanged(advancedList()); }
void CDictDlg::OnAdvAddNew() { addNew(advancedList()); }
void CDictDlg::OnBtAddAdvClick() { addRule(advancedList()); }
void CDictDlg::OnBtDeleteAdvClick() { deleteRules(advancedList()); }
void CDictDlg::OnBtChangeAdvClick() { changeRule(advancedList()); }

// Editing of the PLS list.

void CDictDlg::OnPLSTextChanged(QString sText) {
  // Unlike the rule lists, Add depends only on the edit's text, not on a selection.
  if (sText.isEmpty())
    ui.c_btChangePLS->setEnabled(false);
  ui.c_btAddPLS->setEnabled(!sText.isEmpty());
}

void CDictDlg::OnPLSViewSelChanged(QItemSelection, QItemSelection) {
  QListWidgetItem *current = ui.c_twPLS->currentItem();
  // Setting the edit's text also fires OnPLSTextChanged; the button states set below take over
  // from what it set.
  ui.c_lePLS->setText(current != nullptr ? current->text() : QString());
  bool selection = hasSelection(ui.c_twPLS);
  ui.c_btAddPLS->setEnabled(selection && !ui.c_lePLS->text().isEmpty());
  ui.c_btChangePLS->setEnabled(selection && !ui.c_lePLS->text().isEmpty());
  ui.c_btDelPLS->setEnabled(selection);
}

void CDictDlg::OnPLSAddNew() {
  ui.c_lePLS->clear();
  ui.c_lePLS->setFocus();
}

void CDictDlg::OnBtAddPLSClick() {
  // Adds the text as it is, with no check for duplicates.
  ui.c_twPLS->addItem(ui.c_lePLS->text());
  EnableApply();
}

void CDictDlg::OnBtDeletePLSClick() {
  QListWidgetItem *current = ui.c_twPLS->currentItem();
  if (current == nullptr)
    return;
  // takeItem releases the list's ownership of the item, so it is deleted here.
  delete ui.c_twPLS->takeItem(ui.c_twPLS->row(current));
  EnableApply();
}

void CDictDlg::OnBtChangePLSClick() {
  QListWidgetItem *current = ui.c_twPLS->currentItem();
  if (current == nullptr)
    return;
  // Replaces the current location's text with the edit's text, even an empty one.
  current->setText(ui.c_lePLS->text());
  EnableApply();
}
