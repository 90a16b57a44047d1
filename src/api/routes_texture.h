// /texture-buckets routes: saved flop-texture buckets and their presets.
#pragma once

namespace th::api {
class Router;
void register_texture_bucket_routes(Router& r);
}  // namespace th::api
