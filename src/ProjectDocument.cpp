/*
 * Hands out one static pointer by reference, so callers can replace it.
 */
#include "ProjectDocument.h"

namespace lumivaste
{

std::shared_ptr<TyxData>& projectDocument()
{
    static std::shared_ptr<TyxData> document;
    return document;
}

} // namespace lumivaste
