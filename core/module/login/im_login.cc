#include "core/module/login/im_login.h"

#include <utility>

#include "core/common/util/feature_not_available.h"

namespace im {
namespace login {

IMLogin::IMLogin() = default;

IMLogin::~IMLogin() = default;

void IMLogin::Init() {}

void IMLogin::Uninit() {}

void IMLogin::SetObserver(Observer* observer) {
  observer_ = observer;
}

void IMLogin::Login(const std::string& user_id,
                    const std::string& user_sig,
                    Callback callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void IMLogin::AutoLogin(const std::string& user_id, Callback callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void IMLogin::Logout(Callback callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

LoginStatus IMLogin::GetLoginStatus() const {
  return LoginStatus::kUnLogined;
}

std::string IMLogin::GetLoginUserID() const {
  return std::string();
}

}  // namespace login
}  // namespace im
