/*
 * Fills the settings by position, so the macros must follow the member order.
 */
#include "services/service_settings.h"

namespace velmora {

ServiceSettings ServiceSettings::from_build()
{
    return ServiceSettings{VELMORA_KNOWLEDGE_TRACING_URL, VELMORA_QUESTION_GENERATION_URL};
}

}
