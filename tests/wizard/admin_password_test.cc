// Changing the administrator password: refused without the current
// password, and afterwards only the new password logs in while the logins
// of the old one have ended.
#include <string>

#include <gtest/gtest.h>

#include "support/test_context.h"
#include "support/web_client.h"

namespace {

TEST(AdminPassword, ChangeNeedsTheCurrentPasswordAndEndsOldLogins) {
  WebInstallation web(VENDRIX_BINARY);
  web.SetAdminPassword("Old-pass1");
  web.Start();
  AdminLogin admin = LogInAsAdministrator(web, "Old-pass1");
  ASSERT_FALSE(admin.token.empty()) << admin.reply.body;
  ASSERT_TRUE(admin.reply.Has("menuForm")) << admin.reply.body;
  auto change = [&](const std::string& current, const std::string& first,
                    const std::string& second) {
    return web.Post("/",
                    "cgionly_formtoken=" + admin.token + "&cgionly_oldadminpassword=" + current +
                        "&cgionly_newadminpassword=" + first + "&cgionly_newadminpassword2=" +
                        second + "&cgionly_changeadminpassword=Change",
                    admin.cookie);
  };
  const std::string stored = ReadTestFile(web.Data("AdminPassword"));
  struct Refusal {
    std::string current, first, second, message;
  };
  for (const Refusal& refused : {Refusal{"wrong", "New-pass2", "New-pass2", "is not correct"},
                                 Refusal{"", "New-pass2", "New-pass2", "is not correct"},
                                 Refusal{"Old-pass1", "New-pass2", "New-pass3", "do not match"},
                                 Refusal{"Old-pass1", "", "", "is empty"}}) {
    HttpReply reply = change(refused.current, refused.first, refused.second);
    EXPECT_TRUE(reply.Has(refused.message)) << refused.current << reply.body;
    EXPECT_EQ(stored, ReadTestFile(web.Data("AdminPassword")));
  }
  // Without the anti-forgery field nothing changes either.
  HttpReply forged = web.Post("/",
                              "cgionly_oldadminpassword=Old-pass1&cgionly_newadminpassword="
                              "x&cgionly_newadminpassword2=x&cgionly_changeadminpassword=1",
                              admin.cookie);
  EXPECT_FALSE(forged.Has("has been changed")) << forged.body;
  EXPECT_EQ(stored, ReadTestFile(web.Data("AdminPassword")));

  HttpReply changed = change("Old-pass1", "New-pass2", "New-pass2");
  EXPECT_TRUE(changed.Has("The administrator password has been changed")) << changed.body;
  EXPECT_NE(stored, ReadTestFile(web.Data("AdminPassword")));
  EXPECT_EQ(std::string::npos, ReadTestFile(web.Data("AdminPassword")).find("New-pass2"));

  // The old login has ended; the old password no longer logs in, the new
  // one does.
  EXPECT_TRUE(web.Get("/?mainmenu", admin.cookie).Has("cgionly_authentication_password"));
  AdminLogin old = LogInAsAdministrator(web, "Old-pass1");
  EXPECT_FALSE(old.reply.Has("menuForm")) << old.reply.body;
  EXPECT_TRUE(old.reply.Has("cgionly_authentication_password")) << old.reply.body;
  AdminLogin again = LogInAsAdministrator(web, "New-pass2");
  EXPECT_TRUE(again.reply.Has("menuForm")) << again.reply.body;
  EXPECT_FALSE(web.Get("/?mainmenu", again.cookie).Has("cgionly_authentication_password"));
  web.Stop();
}

}  // namespace
