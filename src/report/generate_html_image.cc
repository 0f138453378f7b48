#include "report/generate_html_image.h"

#include "runtime/config_struct.h"
#include "report/report_hooks.h"
#include "report/report_state.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/md5.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"

sstring GenerateHTMLImageString_E(ThreadStruct& ts, const sstring& name, long width, long height,
                                  bool shared) {
  const GlobalsStruct& g = *ts.globals;
  const ReportHooks& hooks = GetReportHooks();
  sstring path = g.pictsDirectory + name;
  if (shared || !FileExists(ts, path.c_str())) {
    if (!hooks.createImage_E || !hooks.writeDimmedImage_E) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return sstring();
    }
    if (!name.startsWith("dim_")) {
      hooks.createImage_E(ts, name.c_str());
      CATCH_AND_RETURN(sstring());
    } else {
      sstring base = name.substr(4);
      GenerateHTMLImageString_E(ts, base, width, height, shared);
      CATCH_AND_RETURN(sstring());
      hooks.writeDimmedImage_E(ts, g.pictsDirectory + base, path);
      CATCH_AND_RETURN(sstring());
    }
  }
  sstring source;
  if (ts.config->configurationMode == "send_view_by_email") {
    source = sstring("cid:") + MD5String(name);
  } else {
    source = (shared ? g.sharedImageURL : g.pictsURL) + name;
  }
  char* escaped = EscapeStringForHTML_E(ts, source.c_str());
  CATCH_AND_RETURN(sstring());
  sstring tag = sstring("<img border=\"0\" width=\"") + sstring(std::to_string(width)) +
                "\" height=\"" + sstring(std::to_string(height)) + "\" src=\"" + escaped + "\">";
  ReportState& report = Report(ts);
  if (report.mimeImagesBuffer && hooks.addImageToMIMEImagesBuffer_E) {
    hooks.addImageToMIMEImagesBuffer_E(ts, path, name);
    CATCH_AND_RETURN(sstring());
  }
  return tag;
}

void GenerateHTMLImage_E(ThreadStruct& ts, const sstring& name, long width, long height,
                         bool shared) {
  sstring tag = GenerateHTMLImageString_E(ts, name, width, height, shared);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, tag.c_str());
  CATCH_AND_RETURN();
}
