#pragma once
// The business's own social accounts, read off the website pages the e-mail search fetches:
// links to a profile on a known platform (Instagram, Facebook, X, LinkedIn, YouTube, TikTok),
// never a share button, a post, or the platform's own pages; at most one per platform, the first
// one met.
#include <string>
#include <vector>

namespace qx {

// The platform a link is a profile on ("instagram", ...) and the link as it is kept (https, the
// host lower-cased, without query or fragment: Facebook's "profile.php?id=" keeps its id); an
// empty platform for any other link.
struct SocialProfile {
    std::string platform;
    std::string url;
};
SocialProfile social_profile(const std::string& href);

class SocialLinks {
public:
    // Every link of a page's HTML (href attributes, character references decoded) that is a profile.
    void add_page(const std::string& html);
    void add_link(const std::string& href);
    // The profiles in the order met, one per platform.
    const std::vector<std::string>& links() const { return links_; }

private:
    std::vector<std::string> platforms_;
    std::vector<std::string> links_;
};

}  // namespace qx
