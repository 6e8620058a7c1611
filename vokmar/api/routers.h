#pragma once
// The routers of the API, one per area; each area fills its own in its routes_<area>.cpp.
// build_app mounts them in a fixed order (see app.cpp).

#include "vokmar/api/router.h"

namespace vokmar::api {
namespace routes_users { Router router(); }
namespace routes_auth { Router router(); }
namespace routes_operators { Router router(); }
namespace routes_device { Router router(); }
namespace routes_campaigns { Router router(); }
namespace routes_briefs { Router router(); Router extract_router(); }
namespace routes_pipeline { Router router(); }
namespace routes_send { Router router(); }
namespace routes_prospects { Router router(); }
namespace routes_review { Router router(); }
namespace routes_settings { Router router(); }
namespace routes_assistant { Router router(); }
namespace routes_mail { Router router(); }
namespace routes_privacy { Router router(); }
namespace routes_rules { Router router(); }
namespace routes_scout { Router router(); }
namespace routes_feedback { Router router(); }
namespace routes_signature { Router router(); }
namespace routes_style_samples { Router router(); }
namespace routes_compose { Router router(); }
namespace routes_tracking { Router router(); }
}  // namespace vokmar::api
