// What the web front end needs of the layers above it: the program driver
// (a fresh request state's Init_E, the request driver StartRunning_E, the
// periodic thread) and the interview engine of the setup wizard (the login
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
};

const WebServices& GetWebServices();
void InstallWebServices(const WebServices& services);

#endif  // VENDRIX_WEB_WEB_SERVICES_H_
