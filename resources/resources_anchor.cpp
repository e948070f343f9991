// The library's content is its compiled-in resources; this source gives the archive a member.
void zolvexResourcesAnchor() {}
