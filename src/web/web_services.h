// What the web front end needs of the layers above it: the program driver
// (a fresh request state's Init_E, the request driver StartRunning_E, the
// periodic thread, the task log's last operation, the scheduler page) and the
// interview engine and tree editor of the setup wizard (the login
// pages). The driver installs them at start-up (driver/subsystem_hooks.cc),
// before any request runs; afterwards the table is only read, from any
// thread. An entry left empty makes the feature that needs it fail with an
// error naming it.
#ifndef VENDRIX_WEB_WEB_SERVICES_H_
#define VENDRIX_WEB_WEB_SERVICES_H_

struct ThreadStruct;

struct WebServices {
  // Registers the options and reads the defaults into a fresh request state.
  void (*init_E)(ThreadStruct& ts) = nullptr;
  // Runs one request to its end (the quiet stop included).
  void (*startRunning_E)(ThreadStruct& ts) = nullptr;
  // Starts the serving process's periodic thread (termination checks).
  void (*createPeriodicThread_E)(ThreadStruct& ts) = nullptr;
  // Shows the page of the options interview and interview_page (the login
  // pages); ends the request quietly once a page was sent.
  void (*generateInterviewPage_E)(ThreadStruct& ts) = nullptr;
  // Replaces the profile's "lastoperation" file with the stamped text and
  // writes the RESULT line of the task log.
  void (*logLastOperation_E)(ThreadStruct& ts, const char* text) = nullptr;
  // The scheduler page (applies its form, shows it, ends the request); the
  // form dispatch holds the scheduled-actions lock around it. Empty: the page
  // is reported as not available.
  void (*generateSchedulingPage_E)(ThreadStruct& ts) = nullptr;
  // Applies the tree editor's buttons and fields for one list kind ("view",
  // "dbfield", "logfield", "logfilter", "logparsingfilter", "logsource").
  // Empty: tree forms change nothing.
  void (*handleTreeFormSubmission_E)(ThreadStruct& ts, const char* kind) = nullptr;
  // Mails message (header lines, an empty line, the body) to the recipients
  // through the configured SMTP server (a bug report). Empty: reported as
  // not available.
  void (*sendSMTPEmailMessage_E)(ThreadStruct& ts, const char* recipients,
                                 const char* message) = nullptr;
};

const WebServices& GetWebServices();
void InstallWebServices(const WebServices& services);

#endif  // VENDRIX_WEB_WEB_SERVICES_H_
