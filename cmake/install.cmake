# Install rules; filled in with the packaging.
