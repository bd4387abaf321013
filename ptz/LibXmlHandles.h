#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>

// One owner per libxml2 handle.
struct XmlDocFree { void operator()(xmlDoc* d) const { xmlFreeDoc(d); } };
struct XmlXPathContextFree { void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); } };
struct XmlXPathObjectFree { void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); } };
struct XmlCharFree { void operator()(xmlChar* s) const { xmlFree(s); } };
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;
using XmlXPathContextPtr = std::unique_ptr<xmlXPathContext, XmlXPathContextFree>;
using XmlXPathObjectPtr = std::unique_ptr<xmlXPathObject, XmlXPathObjectFree>;
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharFree>;
