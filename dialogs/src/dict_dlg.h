// CDictDlg: the voice's settings and user-lexicon dialog. Each of its three
// pages (Lexicon, Settings, About voice) loads when first shown; Apply and
// OK write what was loaded back to the voice key and the user's lexicon
// copy, which the engine reads at its next Speak.
#pragma once

#include <QDialog>
#include <QItemSelection>
#include <QStringList>

#include <cstdint>

#include "dict_models.h"
#include "load_dict_thread.h"
#include "ui_dictDlg.h"

class CDictDlg : public QDialog {
  Q_OBJECT

public:
  // Pages of the page list and the page stack, and tabs of the Lexicon page.
  enum Page { kLexiconPage = 0, kSettingsPage = 1, kAboutPage = 2 };
  enum LexiconTab { kWordTab = 0, kIgnoreTab = 1, kAdvancedTab = 2, kPlsTab = 3 };

  // page is 0, 1 or 2; api and settings stay the caller's and must outlive
  // the dialog; version is the engine's version line (not copied).
  CDictDlg(int page, SdkApi *api, VoiceSettings *settings, const char *version, std::uint32_t language,
           QWidget *parent);
  ~CDictDlg() override;

  // Loads one page unless it is loaded; withDefaults shows the shipped
  // settings instead of the stored ones.
  void LoadPage(int page, bool withDefaults);
  // Writes every loaded page; the texts of what could not be saved.
  QStringList ApplyPages();

  bool pageLoaded(int page) const { return page >= 0 && page < 3 && loaded_[page]; }
  // The help topic of the page and tab shown ("lexicon.html#dict", ...),
  // empty on the About voice page.
  QString HelpTopic() const;
  // The help page for a topic: the file URL of InstallDir/Help/<EN|PL>/
  // index.html with the query "p=" + the topic (the topic's fragment is
  // the URL's), or empty when that file, links resolved, does not lie in
  // InstallDir/Help.
  QString HelpUrl(const QString &topic) const;

  // A lexicon load was started and its result is not shown yet.
  bool loadPending() const { return loadPending_; }
  QDictSimpleRulesModel &wordRules() { return simpleRules_; }
  QDictSimpleRulesModel &advancedRules() { return advancedRules_; }

public slots:
  void DictsLoaded();
  void OnPageChanged(int iCurrent);
  void EnableApply();
  void OnLinkActivated(QString sLink);
  void OnBtRestoreDefaults();
  void OnBtApply();
  void accept() override;
  void reject() override;
  void OnSimpleTextChanged(QString sText);
  void OnSimpleViewSelChanged(QItemSelection selected, QItemSelection deselected);
  void OnSimpleAddNew();
  void OnBtHelpClick();
  void OnBtAddSimpleClick();
  void OnBtDeleteSimpleClick();
  void OnBtChangeSimpleClick();
  void OnAdvTextChanged(QString sText);
  void OnAdvViewSelChanged(QItemSelection selected, QItemSelection deselected);
  void OnAdvAddNew();
  void OnBtAddAdvClick();
  void OnBtDeleteAdvClick();
  void OnBtChangeAdvClick();
  void OnPLSTextChanged(QString sText);
  void OnPLSViewSelChanged(QItemSelection selected, QItemSelection deselected);
  void OnPLSAddNew();
  void OnBtAddPLSClick();
  void OnBtDeletePLSClick();
  void OnBtChangePLSClick();

private:
  // The controls of one rule list.
  struct RuleList {
    QDictView *view;
    QLineEdit *from;
    QLineEdit *to;
    QPushButton *add;
    QPushButton *remove;
    QPushButton *change;
    QDictSimpleRulesModel *model;
    QAbstractProxyModel *proxy; // null: the view shows the model
  };
  RuleList wordList();
  RuleList advancedList();
  void textChanged(const RuleList &list, const QString &text);
  void selectionChanged(const RuleList &list);
  void addNew(const RuleList &list);
  void addRule(const RuleList &list);
  void deleteRules(const RuleList &list);
  void changeRule(const RuleList &list);

  void connectEditing();
  void loadLexiconPage(bool withDefaults);
  void loadSettingsPage(bool withDefaults);
  void loadAboutPage();
  // Waits for a running load and takes its result; true when the rules it
  // shows are the whole lexicon.
  bool finishLoad();
  void saveLexicon(QStringList &failures);
  void setWaitCursor(bool up);
  void updatePageButtons();
  void showFailures(const QStringList &failures);

  Ui::dictDlg ui;
  bool loaded_[3] = {false, false, false};
  std::uint32_t language_;
  const char *version_;
  int page_;
  QLoadDictThread *loader_ = nullptr;
  EnginePair engine_;
  VoiceSettings *settings_;
  QDictSimpleRulesModel simpleRules_;
  QDictSimpleRulesModel advancedRules_;
  QDictRuleSort sorter_;
  // A load was started and its result not taken yet; the rules shown are
  // the whole lexicon (a load finished); the wait cursor is ours.
  bool loadPending_ = false;
  bool rulesLoaded_ = false;
  bool waitCursor_ = false;
  // The About page's texts with their place markers, as the form has them.
  QString voiceParamsTemplate_;
  QString voiceParamsAccessible_;
};
