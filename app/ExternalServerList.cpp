/*
 * Copies server pointers out of the configuration member, which keeps owning them.
 */
#include "app/ExternalServerList.h"

// Relies on m_configuration being declared before m_servers, since members are initialised in
// declaration order.
ExternalServerList::ExternalServerList() : m_servers(m_configuration.get_servers()) {}
