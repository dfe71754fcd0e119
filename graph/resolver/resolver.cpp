#include "graph/resolver/resolver.h"

namespace att::resolver {

std::unique_ptr<generated::QueryResolver> Resolver::Query() {
  return std::make_unique<queryResolver>(*this);
}

std::unique_ptr<generated::MutationResolver> Resolver::Mutation() {
  return std::make_unique<mutationResolver>(*this);
}

}  // namespace att::resolver
