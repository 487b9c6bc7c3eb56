#include "run/mobile_filter.h"

#include <phonenumbers/phonenumberutil.h>

namespace qx {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

std::optional<std::string> international_number(const std::string& phone, const std::string& region) {
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    const auto parse = [&util, &region](const std::string& text) -> std::optional<PhoneNumber> {
        PhoneNumber number;
        if (util.Parse(text, region, &number) != PhoneNumberUtil::NO_PARSING_ERROR) return std::nullopt;
        return number;
    };
    std::optional<PhoneNumber> number = parse(phone);
    // A number written with its country code but without "+" ("90532…") reads as a national one.
    if (number && !util.IsValidNumber(*number)) {
        if (auto with_plus = parse("+" + phone); with_plus && util.IsValidNumber(*with_plus)) number = with_plus;
    }
    if (!number) return std::nullopt;
    std::string out;
    util.Format(*number, PhoneNumberUtil::E164, &out);
    return out;
}

bool phone_has_prefix(const std::string& phone, const std::string& prefix, const std::string& region) {
    const auto number = international_number(phone, region);
    return number && number->starts_with(prefix);
}

}  // namespace qx
